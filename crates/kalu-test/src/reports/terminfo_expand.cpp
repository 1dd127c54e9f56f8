// Expansion of parameterised capability strings (terminfo(5), "Parameterized
// Strings").
//
// The whole string is tokenised before anything runs, so a malformed string is
// rejected whatever its parameters are, including in branches that would not
// run. Choices where the published language leaves room:
// - Missing parameters are the number 0. Popping an empty stack gives 0 (or the
//   empty string for %s and %l), as the common implementations do.
// - A value of the other type counts as 0 (popped as a number) or as the empty
//   string (popped as a string).
// - %/ and %m by zero give 0; the quotient that overflows (INT_MIN / -1) wraps.
//   All arithmetic is on 32-bit two's complement values and wraps.
// - Both variable sets, %P[a-z] and %P[A-Z], start at 0 and live for one
//   expansion only: nothing is kept between calls.
// - %i adds 1 to numeric parameters 1 and 2 once per expansion; a second %i
//   has no further effect.
// - %c writes the low byte of the value, including a NUL byte for 0.
// - A missing %; at the end closes open conditionals; a stray %e or %; outside
//   a conditional skips to the next %; or does nothing, respectively.
// - %p10 is %p1 followed by the character 0: the parameter number is one digit.
// - Parameters reach the stack only through %p; a string that names none does
//   not get them pushed for it (an old termcap habit some libraries keep).
// - Every flag of %[[:]flags] is honoured, '+' after ':' included. Only
//   d, o, x, X and s take flags, width or precision ("%5c" is invalid).
// - %{nn} takes decimal digits up to 2147483647; widths and precisions above
//   max_field are invalid.
//
// Delays ("$<5>", "$<2*>", "$<20/>", "$<1.5>") are for a routine that paces
// output to slow terminals; nothing sends them, so they are dropped from the
// expansion (after it, since a parameter can produce one) and from strings
// sent without expansion. A "$<" that is not
// followed by a digit or '.', or with no '>' anywhere after it, is text. A
// delay ends at the first byte after its number and its '*' and '/'
// suffixes, whatever that byte is: this reads malformed delays byte for byte
// the way tput does, which is what the tests compare against.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "reports/terminfo.hpp"

namespace kalu_test {
namespace {

// Field widths and precisions beyond this are rejected: no terminal needs
// them, and they would let a short string demand a huge expansion.
constexpr unsigned max_field = 1024;

enum class Op : unsigned char {
  Literal,     // text
  Print,       // %d %o %x %X %s with flags, width and precision
  PrintChar,   // %c
  PushParam,   // %p1..%p9: number = parameter index
  SetVar,      // %P[a-zA-Z]: code = variable
  GetVar,      // %g[a-zA-Z]: code = variable
  PushNumber,  // %'c' and %{nn}: number
  Length,      // %l
  Binary,      // code = operator
  Unary,       // code = operator
  Increment,   // %i
  If,          // %?
  Then,        // %t
  Else,        // %e
  EndIf,       // %;
};

struct Format {
  char conversion = 'd';
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  unsigned width = 0;
  bool has_precision = false;
  unsigned precision = 0;
};

struct Token {
  Op op;
  char code = 0;
  std::int32_t number = 0;
  std::string_view text{};
  Format format{};
};

std::string describe_code(std::string_view capability, std::size_t start, std::size_t end) {
  std::string out = "\"";
  out.append(capability.substr(start, end - start));
  out += "\" at byte ";
  out += std::to_string(start);
  return out;
}

IoError invalid(std::string problem) {
  return IoError::invalid("invalid capability string: " + std::move(problem));
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view capability) : text_(capability) {}

  std::variant<std::vector<Token>, IoError> run() {
    std::vector<Token> tokens;
    while (at_ < text_.size()) {
      if (text_[at_] != '%') {
        const std::size_t end = std::min(text_.find('%', at_), text_.size());
        tokens.push_back(Token{Op::Literal, 0, 0, text_.substr(at_, end - at_)});
        at_ = end;
        continue;
      }
      start_ = at_;
      ++at_;  // the '%'
      auto token = code();
      if (auto* error = std::get_if<IoError>(&token)) return std::move(*error);
      tokens.push_back(std::get<Token>(token));
    }
    return tokens;
  }

 private:
  bool done() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }

  IoError problem(std::string_view what) const {
    std::string message(what);
    message += " ";
    message += describe_code(text_, start_, std::min(at_ + 1, text_.size()));
    return invalid(std::move(message));
  }

  std::variant<Token, IoError> code() {
    if (done()) return invalid("'%' at the end of the string");
    const char c = peek();
    switch (c) {
      case '%':
        ++at_;
        return Token{Op::Literal, 0, 0, text_.substr(at_ - 1, 1)};
      case 'c': ++at_; return Token{Op::PrintChar};
      case 'l': ++at_; return Token{Op::Length};
      case 'i': ++at_; return Token{Op::Increment};
      case '?': ++at_; return Token{Op::If};
      case 't': ++at_; return Token{Op::Then};
      case 'e': ++at_; return Token{Op::Else};
      case ';': ++at_; return Token{Op::EndIf};
      case '+': case '-': case '*': case '/': case 'm': case '&': case '|': case '^':
      case '=': case '>': case '<': case 'A': case 'O':
        ++at_;
        return Token{Op::Binary, c};
      case '!': case '~':
        ++at_;
        return Token{Op::Unary, c};
      case 'p': return parameter();
      case 'P': case 'g': return variable(c == 'P' ? Op::SetVar : Op::GetVar);
      case '\'': return character_constant();
      case '{': return integer_constant();
      default: return format();
    }
  }

  std::variant<Token, IoError> parameter() {
    ++at_;
    if (done() || peek() < '1' || peek() > '9') return problem("%p needs a parameter 1 to 9:");
    const std::int32_t index = peek() - '0';
    ++at_;
    return Token{Op::PushParam, 0, index};
  }

  std::variant<Token, IoError> variable(Op op) {
    ++at_;
    if (done()) return problem("missing variable name in");
    const char name = peek();
    const bool lower = name >= 'a' && name <= 'z';
    const bool upper = name >= 'A' && name <= 'Z';
    if (!lower && !upper) return problem("variable name must be a letter in");
    ++at_;
    return Token{op, name};
  }

  std::variant<Token, IoError> character_constant() {
    // %'c': exactly one character between the quotes.
    if (at_ + 2 >= text_.size() || text_[at_ + 2] != '\'') {
      at_ = std::min(at_ + 2, text_.size());
      return problem("unterminated character constant");
    }
    const auto value = static_cast<unsigned char>(text_[at_ + 1]);
    at_ += 3;
    return Token{Op::PushNumber, 0, static_cast<std::int32_t>(value)};
  }

  std::variant<Token, IoError> integer_constant() {
    ++at_;
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (!done() && peek() >= '0' && peek() <= '9') {
      value = value * 10 + (peek() - '0');
      if (value > INT32_MAX) return problem("integer constant out of range in");
      ++at_;
      ++digits;
    }
    if (digits == 0 || done() || peek() != '}') {
      return problem("integer constant must be decimal digits closed by '}' in");
    }
    ++at_;
    return Token{Op::PushNumber, 0, static_cast<std::int32_t>(value)};
  }

  // %[[:]flags][width[.precision]][doxXs]. Without the ':' only '#' and ' '
  // can be flags, since %- and %+ are operators.
  std::variant<Token, IoError> format() {
    Format directive;
    bool colon = false;
    if (peek() == ':') {
      colon = true;
      ++at_;
    }
    for (; !done(); ++at_) {
      const char flag = peek();
      if (flag == '#') {
        directive.alternate = true;
      } else if (flag == ' ') {
        directive.space = true;
      } else if (colon && flag == '-') {
        directive.left = true;
      } else if (colon && flag == '+') {
        directive.plus = true;
      } else {
        break;
      }
    }
    // A width that starts with 0 asks for zero fill, as in printf.
    if (!done() && peek() == '0') directive.zero = true;
    if (!field(directive.width)) return problem("field width too large in");
    if (!done() && peek() == '.') {
      ++at_;
      directive.has_precision = true;
      if (!field(directive.precision)) return problem("precision too large in");
    }
    if (done()) return invalid("unterminated format " + describe_code(text_, start_, at_));
    const char conversion = peek();
    if (conversion != 'd' && conversion != 'o' && conversion != 'x' && conversion != 'X' &&
        conversion != 's') {
      return problem("unknown code");
    }
    ++at_;
    directive.conversion = conversion;
    Token token{Op::Print};
    token.format = directive;
    return token;
  }

  bool field(unsigned& value) {
    value = 0;
    while (!done() && peek() >= '0' && peek() <= '9') {
      value = value * 10 + static_cast<unsigned>(peek() - '0');
      if (value > max_field) return false;
      ++at_;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t start_ = 0;
};

void pad(std::string& out, std::size_t count, char fill) { out.append(count, fill); }

void print_number(std::string& out, std::int32_t value, const Format& directive) {
  const bool is_signed = directive.conversion == 'd';
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  std::string_view sign;
  if (is_signed) {
    if (value < 0) {
      magnitude = 0u - magnitude;
      sign = "-";
    } else if (directive.plus) {
      sign = "+";
    } else if (directive.space) {
      sign = " ";
    }
  }
  const int base = directive.conversion == 'o' ? 8 : (directive.conversion == 'd' ? 10 : 16);
  std::array<char, 16> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, base);
  std::string digits(buffer.data(), result.ptr);
  if (directive.conversion == 'X') {
    for (char& c : digits) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (directive.has_precision) {
    // Precision is the least number of digits; precision 0 prints no digit
    // for the value 0.
    if (directive.precision == 0 && magnitude == 0) digits.clear();
    if (digits.size() < directive.precision) digits.insert(0, directive.precision - digits.size(), '0');
  }
  std::string_view prefix;
  if (directive.alternate) {
    if (directive.conversion == 'o' && (digits.empty() || digits.front() != '0')) {
      digits.insert(0, 1, '0');
    } else if (directive.conversion == 'x' && magnitude != 0) {
      prefix = "0x";
    } else if (directive.conversion == 'X' && magnitude != 0) {
      prefix = "0X";
    }
  }
  const std::size_t length = sign.size() + prefix.size() + digits.size();
  const std::size_t fill = directive.width > length ? directive.width - length : 0;
  if (directive.left) {
    out.append(sign).append(prefix).append(digits);
    pad(out, fill, ' ');
  } else if (directive.zero && !directive.has_precision) {
    out.append(sign).append(prefix);
    pad(out, fill, '0');
    out.append(digits);
  } else {
    pad(out, fill, ' ');
    out.append(sign).append(prefix).append(digits);
  }
}

void print_string(std::string& out, std::string_view text, const Format& directive) {
  if (directive.has_precision && text.size() > directive.precision) text = text.substr(0, directive.precision);
  const std::size_t fill = directive.width > text.size() ? directive.width - text.size() : 0;
  if (!directive.left) pad(out, fill, ' ');
  out.append(text);
  if (directive.left) pad(out, fill, ' ');
}

std::int32_t wrap(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

std::int32_t apply_binary(char op, std::int32_t x, std::int32_t y) {
  switch (op) {
    case '+': return wrap(std::int64_t{x} + y);
    case '-': return wrap(std::int64_t{x} - y);
    case '*': return wrap(std::int64_t{x} * y);
    case '/': return y == 0 ? 0 : wrap(std::int64_t{x} / y);
    case 'm': return y == 0 ? 0 : static_cast<std::int32_t>(std::int64_t{x} % y);
    case '&': return x & y;
    case '|': return x | y;
    case '^': return x ^ y;
    case '=': return x == y;
    case '>': return x > y;
    case '<': return x < y;
    case 'A': return x != 0 && y != 0;
    case 'O': return x != 0 || y != 0;
    default: return 0;
  }
}

class Machine {
 public:
  Machine(const std::vector<Token>& tokens, std::span<const TermParam> params)
      : tokens_(tokens) {
    for (std::size_t i = 0; i < params.size(); ++i) params_[i] = params[i];
  }

  std::string run() {
    std::string out;
    std::size_t at = 0;
    while (at < tokens_.size()) {
      const Token& token = tokens_[at++];
      switch (token.op) {
        case Op::Literal: out.append(token.text); break;
        case Op::Print:
          if (token.format.conversion == 's') {
            print_string(out, pop_string(), token.format);
          } else {
            print_number(out, pop_number(), token.format);
          }
          break;
        case Op::PrintChar: out.push_back(static_cast<char>(pop_number() & 0xff)); break;
        case Op::PushParam:
          stack_.push_back(params_[static_cast<std::size_t>(token.number - 1)]);
          break;
        case Op::SetVar: variable(token.code) = pop_number(); break;
        case Op::GetVar: stack_.emplace_back(variable(token.code)); break;
        case Op::PushNumber: stack_.emplace_back(token.number); break;
        case Op::Length:
          stack_.emplace_back(static_cast<std::int32_t>(pop_string().size()));
          break;
        case Op::Binary: {
          const std::int32_t y = pop_number();
          const std::int32_t x = pop_number();
          stack_.emplace_back(apply_binary(token.code, x, y));
          break;
        }
        case Op::Unary: {
          const std::int32_t x = pop_number();
          stack_.emplace_back(token.code == '!' ? std::int32_t{x == 0} : ~x);
          break;
        }
        case Op::Increment: increment(); break;
        case Op::If:
        case Op::EndIf: break;
        case Op::Then:
          if (pop_number() == 0) at = skip(at, true);
          break;
        case Op::Else: at = skip(at, false); break;
      }
    }
    return out;
  }

 private:
  // The index after the %e (when `to_else`) or %; that ends the current
  // branch, passing over nested conditionals; the end when there is none.
  std::size_t skip(std::size_t at, bool to_else) const {
    int depth = 0;
    for (; at < tokens_.size(); ++at) {
      const Op op = tokens_[at].op;
      if (op == Op::If) {
        ++depth;
      } else if (op == Op::EndIf) {
        if (depth == 0) return at + 1;
        --depth;
      } else if (op == Op::Else && depth == 0 && to_else) {
        return at + 1;
      }
    }
    return at;
  }

  void increment() {
    if (incremented_) return;
    incremented_ = true;
    for (std::size_t i = 0; i < 2; ++i) {
      if (auto* number = std::get_if<std::int32_t>(&params_[i])) {
        *number = wrap(std::int64_t{*number} + 1);
      }
    }
  }

  std::int32_t& variable(char name) {
    if (name >= 'a' && name <= 'z') return dynamic_[static_cast<std::size_t>(name - 'a')];
    return static_[static_cast<std::size_t>(name - 'A')];
  }

  std::int32_t pop_number() {
    if (stack_.empty()) return 0;
    const TermParam top = std::move(stack_.back());
    stack_.pop_back();
    const auto* number = std::get_if<std::int32_t>(&top);
    return number ? *number : 0;
  }

  std::string pop_string() {
    if (stack_.empty()) return {};
    TermParam top = std::move(stack_.back());
    stack_.pop_back();
    auto* text = std::get_if<std::string>(&top);
    return text ? std::move(*text) : std::string();
  }

  const std::vector<Token>& tokens_;
  std::array<TermParam, 9> params_{};
  std::vector<TermParam> stack_;
  std::array<std::int32_t, 26> dynamic_{};
  std::array<std::int32_t, 26> static_{};
  bool incremented_ = false;
};

}  // namespace

std::string without_delays(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t dollar = text.find('$', at);
    if (dollar == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, dollar - at));
    at = dollar + 1;
    if (at == text.size() || text[at] != '<') {
      // A '$' and the byte after it are text, even when that byte is '$'.
      out.push_back('$');
      if (at < text.size()) out.push_back(text[at++]);
      continue;
    }
    ++at;  // the '<'
    const bool number_follows = at < text.size() && (is_digit(text[at]) || text[at] == '.');
    if (!number_follows || text.find('>', at) == std::string_view::npos) {
      out.append("$<");
      continue;
    }
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at < text.size() && text[at] == '.') {
      ++at;
      while (at < text.size() && is_digit(text[at])) ++at;
    }
    while (at < text.size() && (text[at] == '*' || text[at] == '/')) ++at;
    // The byte that closes the delay, whatever it is: a '>' exists further
    // on, so there is one.
    ++at;
  }
  return out;
}

std::variant<std::string, IoError> expand_capability(std::string_view capability,
                                                     std::span<const TermParam> params) {
  if (params.size() > 9) return invalid("more than nine parameters");
  auto tokens = Tokenizer(capability).run();
  if (auto* error = std::get_if<IoError>(&tokens)) return std::move(*error);
  return without_delays(Machine(std::get<std::vector<Token>>(tokens), params).run());
}

}  // namespace kalu_test
