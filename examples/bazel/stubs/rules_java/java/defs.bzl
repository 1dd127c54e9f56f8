# Stands in for the rules_java repository that Bazel would download: its
# macros only forward to the rules built into this Bazel.
def java_import(**attrs):
    native.java_import(**attrs)

def java_runtime(**attrs):
    native.java_runtime(**attrs)

def java_toolchain(**attrs):
    native.java_toolchain(**attrs)
