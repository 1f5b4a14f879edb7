/*
 * Turns the text of a program into a tree of functions, statements, types and values.
 * parseProgram() first has the Lexer cut the whole text into tokens, closed by one end token, and
 * the Parser then walks them by recursive descent. Each parsing method consumes its own construct
 * and leaves index_ on the token after it. Both classes report errors as LoadError with file, line
 * and column. Names used as arguments are only recorded, not resolved. The functions at the end
 * print types and look up attributes and functions in the finished tree.
 */
#include "platform/coreml/mil/MilParser.h"

#include "platform/coreml/mil/LoadError.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace coreml::mil {

namespace {

enum class TokenKind { identifier, integer, floating, string, punct, arrow, end };

struct Token {
    TokenKind kind = TokenKind::end;
    std::string text;      // identifier, number spelling, decoded string, or the punctuation char
    int line = 0;
    int column = 0;        // 1-based, in bytes
};

// Lists, bindings, literals and types nest by recursion; a damaged or hostile
// file must not be able to exhaust the stack. Real programs nest a few levels.
constexpr int kMaxNesting = 256;

std::string position(const std::string& file, int line, int column) {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

bool isIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Digits and '@' may continue an identifier but not start one, so the first character is enough to
// tell a word from a number.
bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9') || c == '@';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Keeps a view of the text and a reference to the file label, so both must outlive it. The tokens
// hold their own copies of the text.
class Lexer {
public:
    Lexer(std::string_view text, const std::string& file) : text_(text), file_(file) {}

    std::vector<Token> tokenize() {
        std::vector<Token> tokens;
        while (true) {
            skipSpaceAndComments();
            if (pos_ >= text_.size()) break;
            // Taken before next() moves pos_, and kept in a member so that fail() can point at the
            // start of the token being read.
            tokenColumn_ = columnOf(pos_);
            Token token = next();
            // The tokens built in next() carry a line but no column, which is filled in here for
            // all of them.
            token.column = tokenColumn_;
            tokens.push_back(std::move(token));
        }
        // The parser depends on this last token: advance() and lookahead() stop at it and need no
        // test for running off the vector.
        tokens.push_back(Token{TokenKind::end, "end of file", line_, columnOf(pos_)});
        return tokens;
    }

private:
    [[noreturn]] void fail(const std::string& message) const {
        throw LoadError(LoadError::Kind::syntax, position(file_, line_, tokenColumn_) + ": " + message);
    }

    // Counts from the start of the current line: with lineStart_ 10, offset 14 is column 5. The
    // minimum keeps a very long line from overflowing int.
    int columnOf(size_t offset) const {
        return static_cast<int>(std::min<size_t>(offset - lineStart_ + 1, std::numeric_limits<int>::max()));
    }

    // Past the end this gives '\0', which is no digit, letter or sign, so loops written with
    // peek() stop there without a bounds test of their own.
    char peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }

    // A comment is skipped up to its newline but not past it, so the newline branch still counts
    // the line.
    void skipSpaceAndComments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
                lineStart_ = pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && peek(1) == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    Token next() {
        const char c = peek();
        // Tested before the numbers and signed words, which also start with '-'.
        if (c == '-' && peek(1) == '>') {
            pos_ += 2;
            return Token{TokenKind::arrow, "->", line_};
        }
        // After a sign, a digit or a dot makes a number and a letter makes a signed word; a sign
        // followed by anything else falls through to the error at the end.
        if (isDigit(c) || ((c == '-' || c == '+') && (isDigit(peek(1)) || peek(1) == '.'))) return number();
        if ((c == '-' || c == '+') && isIdentStart(peek(1))) {
            // -inf / -nan
            const size_t start = pos_;
            ++pos_;
            while (pos_ < text_.size() && isIdentChar(text_[pos_])) ++pos_;
            const std::string word(text_.substr(start, pos_ - start));
            // The only signed words are the infinities and NaNs. The sign stays in the token text,
            // since parseDouble() reads it from there.
            if (word.substr(1) != "inf" && word.substr(1) != "nan") fail("unexpected '" + word + "'");
            return Token{TokenKind::floating, word, line_};
        }
        if (isIdentStart(c)) {
            const size_t start = pos_;
            while (pos_ < text_.size() && isIdentChar(text_[pos_])) ++pos_;
            return Token{TokenKind::identifier, std::string(text_.substr(start, pos_ - start)), line_};
        }
        if (c == '"') return stringLiteral();
        if (std::string_view("()[]{}<>,=;?").find(c) != std::string_view::npos) {
            ++pos_;
            return Token{TokenKind::punct, std::string(1, c), line_};
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    // Keeps the spelling and decides only the kind, because the conversion depends on where the
    // number stands. "12" is an integer, while "12.0", "1e3" and "0x1.8p1" are floating.
    Token number() {
        const size_t start = pos_;
        if (peek() == '-' || peek() == '+') ++pos_;
        bool isFloat = false;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            pos_ += 2;
            isFloat = true;  // hex literals are only used for floats
            while (isHexDigit(peek()) || peek() == '.') ++pos_;
            if (peek() == 'p' || peek() == 'P') {
                ++pos_;
                if (peek() == '+' || peek() == '-') ++pos_;
                while (isDigit(peek())) ++pos_;
            }
        } else {
            while (isDigit(peek())) ++pos_;
            if (peek() == '.') {
                isFloat = true;
                ++pos_;
                while (isDigit(peek())) ++pos_;
            }
            if (peek() == 'e' || peek() == 'E') {
                isFloat = true;
                ++pos_;
                if (peek() == '+' || peek() == '-') ++pos_;
                while (isDigit(peek())) ++pos_;
            }
        }
        // A letter straight after the digits would otherwise start a new token. For "12abc" the
        // message quotes "12a", the number up to and including the first wrong character.
        if (isIdentStart(peek())) fail("malformed number '" + std::string(text_.substr(start, pos_ - start + 1)) + "'");
        return Token{isFloat ? TokenKind::floating : TokenKind::integer, std::string(text_.substr(start, pos_ - start)), line_};
    }

    // A string may run over several lines. The token carries the line of its opening quote, while
    // line_ moves on for the tokens that follow.
    Token stringLiteral() {
        const int startLine = line_;
        const size_t startLineStart = lineStart_;
        ++pos_;
        std::string value;
        while (true) {
            if (pos_ >= text_.size()) {
                // The column still belongs to the opening quote, so the line has to go back to
                // that of the quote as well or the position would mix two places.
                line_ = startLine;
                lineStart_ = startLineStart;
                fail("unterminated string");
            }
            const char c = text_[pos_++];
            if (c == '"') break;
            if (c == '\n') {
                ++line_;
                lineStart_ = pos_;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash as the very last byte has nothing to escape; going round again reports
            // the unterminated string.
            if (pos_ >= text_.size()) continue;
            const char e = text_[pos_++];
            switch (e) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case '0': value += '\0'; break;
                default: value += e; break;  // \" \\ and anything else stand for themselves
            }
        }
        return Token{TokenKind::string, value, startLine};
    }

    std::string_view text_;
    const std::string& file_;
    size_t pos_ = 0;
    size_t lineStart_ = 0;      // offset of the first byte of the current line
    int tokenColumn_ = 1;
    int line_ = 1;
};

// Strips the sign and the "0x" prefix by hand because std::from_chars accepts neither a leading
// '+' nor the prefix. "-0x1.8p1" is read as hex "1.8p1", which is 1.5 times 2, or 3.0, and then
// negated to -3.0. Returns false unless the whole spelling was used.
bool parseDouble(std::string_view spelling, double& out) {
    bool negative = false;
    if (!spelling.empty() && (spelling[0] == '-' || spelling[0] == '+')) {
        negative = spelling[0] == '-';
        spelling.remove_prefix(1);
    }
    if (spelling == "inf") {
        out = std::numeric_limits<double>::infinity();
    } else if (spelling == "nan") {
        out = std::numeric_limits<double>::quiet_NaN();
    } else {
        auto format = std::chars_format::general;
        if (spelling.size() > 2 && spelling[0] == '0' && (spelling[1] == 'x' || spelling[1] == 'X')) {
            spelling.remove_prefix(2);
            format = std::chars_format::hex;
        }
        const auto result = std::from_chars(spelling.data(), spelling.data() + spelling.size(), out, format);
        if (result.ec == std::errc::result_out_of_range) {
            // Overflow means an infinity was written out; underflow a denormal/zero.
            out = std::abs(out) < 1.0 ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (result.ec != std::errc() || result.ptr != spelling.data() + spelling.size()) {
            return false;
        }
    }
    // Negating last also covers infinity and zero, so "-0.0" stays a negative zero.
    if (negative) out = -out;
    return true;
}

bool isTypeKeyword(const std::string& word) {
    return word == "tensor" || word == "state" || word == "list" || word == "tuple" || word == "dict" ||
           dtypeFromName(word).has_value();
}

// Owns the tokens and never changes the vector, so references from current() and advance() stay
// valid while parsing goes on. Many methods keep one to name the right position in a later error.
class Parser {
public:
    Parser(std::vector<Token> tokens, const std::string& file) : tokens_(std::move(tokens)), file_(file) {}

    Program program() {
        Program program;
        expectWord("program");
        expect("(");
        const Token& version = advance();
        // The version has to be spelled with a dot: "1.0" is a floating token starting with "1.",
        // while a plain "1" is an integer token and is refused.
        if (version.kind != TokenKind::floating || version.text.rfind("1.", 0) != 0) {
            fail(version, "unsupported program version '" + version.text + "'");
        }
        program.version = version.text;
        expect(")");
        if (isPunct("[")) program.attributes = attributes();
        expect("{");
        while (!isPunct("}")) {
            // function() would fail here as well, but with a complaint about a missing 'func' in
            // place of the missing brace.
            if (current().kind == TokenKind::end) fail(current(), "missing '}' at the end of the program");
            program.functions.push_back(function());
        }
        // Asked before the closing brace is consumed, so the error points at that brace.
        if (program.functions.empty()) fail(current(), "the program has no function");
        expect("}");
        if (current().kind != TokenKind::end) fail(current(), "unexpected '" + current().text + "' after the program");
        return program;
    }

private:
    [[noreturn]] void fail(const Token& at, const std::string& message) const {
        throw LoadError(LoadError::Kind::syntax, position(file_, at.line, at.column) + ": " + message);
    }

    // Counts one level of recursion for as long as it lives.
    class Nesting {
    public:
        // Throwing here skips the destructor and leaves depth_ one too high, which does not matter
        // because the exception ends the parse. One written level can cost several: a typed scalar
        // argument takes three, for binding(), value() and literal().
        explicit Nesting(Parser& parser) : parser_(parser) {
            if (++parser_.depth_ > kMaxNesting) {
                parser_.fail(parser_.current(), "nested more than " + std::to_string(kMaxNesting) + " levels deep");
            }
        }
        ~Nesting() { --parser_.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& parser_;
    };

    const Token& current() const { return tokens_[index_]; }
    // Clamped to the end token, so looking past the end is allowed.
    const Token& lookahead(size_t n) const { return tokens_[std::min(index_ + n, tokens_.size() - 1)]; }
    // Stays on the end token once there, so repeated calls keep returning it. A loop built on this
    // must test for the end itself or it would never finish.
    const Token& advance() {
        const Token& token = tokens_[index_];
        if (index_ + 1 < tokens_.size()) ++index_;
        return token;
    }

    // The kind is compared as well as the text, so a string literal containing just "(" is not
    // taken for a bracket.
    bool isPunct(const char* p) const { return current().kind == TokenKind::punct && current().text == p; }
    static bool isPunct(const Token& t, const char* p) { return t.kind == TokenKind::punct && t.text == p; }

    static std::string describe(const Token& t) {
        if (t.kind == TokenKind::end) return "end of file";
        if (t.kind == TokenKind::string) return "string \"" + t.text + "\"";
        return "'" + t.text + "'";
    }

    void expect(const char* p) {
        if (!isPunct(p)) fail(current(), std::string("expected '") + p + "' but found " + describe(current()));
        advance();
    }

    void expectWord(const char* word) {
        if (current().kind != TokenKind::identifier || current().text != word) {
            fail(current(), std::string("expected '") + word + "' but found " + describe(current()));
        }
        advance();
    }

    std::string identifier(const char* what) {
        if (current().kind != TokenKind::identifier) fail(current(), std::string("expected ") + what + " but found " + describe(current()));
        return advance().text;
    }

    // Reads func name<opset>(type name, ...) [attributes] { statements } -> (names);, where the
    // attributes are optional.
    Function function() {
        Function f;
        f.line = current().line;
        expectWord("func");
        f.name = identifier("a function name");
        expect("<");
        const Token& opset = current();
        f.opset = identifier("an opset");
        // opsetVersion() gives 0 for a name it does not know. The token was kept from before the
        // call so that the error points at the opset and not at what follows it.
        if (f.opsetVersion() == 0) fail(opset, "unknown opset '" + f.opset + "'");
        expect(">");
        expect("(");
        while (!isPunct(")")) {
            TypedName param;
            param.type = type();
            param.name = identifier("a parameter name");
            f.parameters.push_back(std::move(param));
            // The loop tests for the closing bracket again after a comma, so a trailing comma is
            // accepted. The other bracketed lists in this parser work the same way.
            if (!isPunct(")")) expect(",");
        }
        expect(")");
        if (isPunct("[")) f.attributes = attributes();
        expect("{");
        while (!isPunct("}")) {
            if (current().kind == TokenKind::end) fail(current(), "missing '}' at the end of function '" + f.name + "'");
            f.statements.push_back(statement());
        }
        expect("}");
        if (current().kind != TokenKind::arrow) fail(current(), "expected '->' after the body of function '" + f.name + "'");
        advance();
        expect("(");
        while (!isPunct(")")) {
            f.outputs.push_back(identifier("an output name"));
            if (!isPunct(")")) expect(",");
        }
        expect(")");
        expect(";");
        return f;
    }

    Statement statement() {
        Statement s;
        // A statement without outputs starts with its op name, directly followed by "(". In an
        // output declaration the type is followed by "<" or by the output's name, so two tokens
        // settle it.
        const bool zeroOutputs = current().kind == TokenKind::identifier && isPunct(lookahead(1), "(");
        if (!zeroOutputs) {
            while (true) {
                TypedName out;
                out.type = type();
                out.name = identifier("an output name");
                s.outputs.push_back(std::move(out));
                if (!isPunct(",")) break;
                advance();
            }
            expect("=");
        }
        // This is the line of the op name, which can lie below the first output when the
        // declaration spans lines.
        s.line = current().line;
        s.op = identifier("an op name");
        expect("(");
        while (!isPunct(")")) {
            NamedBinding arg;
            arg.name = identifier("an argument name");
            expect("=");
            arg.binding = binding();
            s.arguments.push_back(std::move(arg));
            if (!isPunct(")")) expect(",");
        }
        expect(")");
        if (isPunct("[")) s.attributes = attributes();
        while (isPunct("{")) {
            // Control-flow ops own nested blocks; they are refused later by op name.
            s.hasNestedBlocks = true;
            // The contents are passed over without building anything; the flag is all that remains
            // of them. A block may be followed by its own "-> (names)", skipped in the same way.
            skipBalanced();
            if (current().kind == TokenKind::arrow) {
                advance();
                if (isPunct("(")) skipBalanced();
            }
        }
        expect(";");
        return s;
    }

    // Expects to start on an opening bracket. One counter covers all three kinds: "{ f(a) }" goes
    // 1, 2, 1, 0 and stops after the last brace. It loops and does not recurse, so deep blocks use
    // no stack and need no Nesting.
    void skipBalanced() {
        int depth = 0;
        do {
            const Token& t = advance();
            if (t.kind == TokenKind::end) fail(t, "unbalanced brackets");
            if (isPunct(t, "{") || isPunct(t, "(") || isPunct(t, "[")) ++depth;
            if (isPunct(t, "}") || isPunct(t, ")") || isPunct(t, "]")) --depth;
        } while (depth > 0);
    }

    std::vector<NamedValue> attributes() {
        std::vector<NamedValue> list;
        expect("[");
        while (!isPunct("]")) {
            NamedValue attr;
            attr.name = identifier("an attribute name");
            expect("=");
            attr.value = value();
            list.push_back(std::move(attr));
            if (!isPunct("]")) expect(",");
        }
        expect("]");
        return list;
    }

    // An argument is a parenthesised list of further bindings, the name of another value, or a
    // value written in place.
    Binding binding() {
        const Nesting nesting(*this);
        Binding b;
        b.line = current().line;
        if (isPunct("(")) {
            advance();
            b.kind = Binding::Kind::list;
            while (!isPunct(")")) {
                b.items.push_back(binding());
                if (!isPunct(")")) expect(",");
            }
            expect(")");
            return b;
        }
        // An identifier is a name unless it opens a typed value or is one of the literal words.
        // Without the second test, true or inf would be recorded as a reference to a variable.
        if (current().kind == TokenKind::identifier && !startsTypedValue() && !isLiteralWord(current().text)) {
            b.kind = Binding::Kind::name;
            b.name = advance().text;
            return b;
        }
        b.kind = Binding::Kind::value;
        b.value = value();
        return b;
    }

    static bool isLiteralWord(const std::string& w) {
        return w == "true" || w == "false" || w == "inf" || w == "nan";
    }

    // Reads type(literal), such as fp32(0.5), or a literal alone, whose type is then inferred and
    // marked so in typeInferred.
    ValueExpr value() {
        const Nesting nesting(*this);
        ValueExpr v;
        v.line = current().line;
        if (!startsTypedValue()) {
            // Hand-written texts may leave out the type of a plain literal.
            v.literal = literal();
            v.typeInferred = true;
            v.type = inferType(v.literal, current());
            return v;
        }
        v.type = type();
        expect("(");
        // Empty parentheses are allowed and leave the literal in its default state.
        if (!isPunct(")")) v.literal = literal();
        expect(")");
        return v;
    }

    TypeSpec inferType(const Literal& lit, const Token& at) {
        TypeSpec t;
        switch (lit.kind) {
            case Literal::Kind::integer: t.dtype = DType::int32; return t;
            case Literal::Kind::floating: t.dtype = DType::fp32; return t;
            case Literal::Kind::string: t.dtype = DType::string; return t;
            case Literal::Kind::boolean: t.dtype = DType::boolean; return t;
            // [1, 2] becomes int32 with shape [2], and [1, 2.5] becomes fp32 because one floating
            // item is enough. An empty list is int32 with shape [0]. Any item that is not a
            // number, a nested list included, makes it a tuple with no element types.
            case Literal::Kind::sequence: {
                // A flat list of numbers: rank-1 tensor.
                t.dtype = DType::int32;
                for (const auto& item : lit.items) {
                    if (item.kind == Literal::Kind::floating) t.dtype = DType::fp32;
                    else if (item.kind != Literal::Kind::integer) return TypeSpec{TypeSpec::Kind::tuple, DType::fp32, {}, {}};
                }
                t.dims = {static_cast<int64_t>(lit.items.size())};
                return t;
            }
            // A BLOBFILE without a type ends here, since the reference itself tells neither dtype
            // nor shape.
            default: break;
        }
        fail(at, "expected a value");
    }

    // A dtype word alone, as in "int32 x", is a tensor with no dimensions, that is, a scalar.
    TypeSpec type() {
        const Nesting nesting(*this);
        TypeSpec t;
        const Token& start = current();
        const std::string word = identifier("a type");
        if (word == "tensor") {
            expect("<");
            t.kind = TypeSpec::Kind::tensor;
            t.dtype = dtype();
            expect(",");
            t.dims = shape();
            expect(">");
        } else if (word == "state") {
            expect("<");
            t.kind = TypeSpec::Kind::state;
            t.elements.push_back(type());
            // type() accepts any type at this point, so the restriction to tensors is checked once
            // the inner type is known.
            if (!t.elements[0].isTensor()) fail(start, "a state must wrap a tensor type");
            expect(">");
        } else if (word == "list") {
            expect("<");
            t.kind = TypeSpec::Kind::list;
            t.elements.push_back(type());
            expect(",");
            // The length of a list type is checked for form and then dropped, which is why
            // TypeSpec::text() prints "?" in its place.
            dimension();
            expect(">");
        } else if (word == "tuple" || word == "dict") {
            expect("<");
            t.kind = word == "tuple" ? TypeSpec::Kind::tuple : TypeSpec::Kind::dict;
            while (!isPunct(">")) {
                t.elements.push_back(type());
                if (!isPunct(">")) expect(",");
            }
            expect(">");
            if (t.kind == TypeSpec::Kind::dict && t.elements.size() != 2) fail(start, "a dict type has a key and a value type");
        } else if (auto d = dtypeFromName(word)) {
            t.kind = TypeSpec::Kind::tensor;
            t.dtype = *d;
        } else {
            fail(start, "unknown type '" + word + "'");
        }
        return t;
    }

    DType dtype() {
        const Token& at = current();
        const std::string word = identifier("a data type");
        auto d = dtypeFromName(word);
        if (!d) fail(at, "unknown data type '" + word + "'");
        return *d;
    }

    std::vector<std::optional<int64_t>> shape() {
        std::vector<std::optional<int64_t>> dims;
        const Token& start = current();
        expect("[");
        // Holds the product of the known dimensions. Unknown ones are left out, so [?, 4, 8]
        // counts 32, and after a 0 the product stays 0 whatever follows.
        int64_t count = 1;
        while (!isPunct("]")) {
            dims.push_back(dimension());
            // Every later size computation multiplies the dimensions: refuse a product
            // that int64 cannot hold here, where the text can still be named.
            if (dims.back() && __builtin_mul_overflow(count, *dims.back(), &count)) {
                fail(start, "shape has more elements than can be counted");
            }
            if (!isPunct("]")) expect(",");
        }
        expect("]");
        return dims;
    }

    // A "?" and a symbolic name both mean unknown, and the name is not kept. Zero is a valid size;
    // a negative number is refused, and so is one with a leading '+', which std::from_chars does
    // not read.
    std::optional<int64_t> dimension() {
        const Token& t = advance();
        if (isPunct(t, "?") || t.kind == TokenKind::identifier) return std::nullopt;
        if (t.kind == TokenKind::integer) {
            int64_t v = 0;
            auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
            if (r.ec != std::errc() || v < 0) fail(t, "bad dimension '" + t.text + "'");
            return v;
        }
        fail(t, "expected a dimension but found " + describe(t));
    }

    // Picks the form from the first token and fills only the fields that go with its kind. The
    // spelling is kept in text for numbers and strings.
    Literal literal() {
        const Nesting nesting(*this);
        Literal lit;
        const Token& t = current();
        if (t.kind == TokenKind::integer) {
            advance();
            lit.kind = Literal::Kind::integer;
            lit.text = t.text;
            std::string_view digits = t.text;
            // std::from_chars reads a minus sign but not a plus.
            if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), lit.integer);
            if (r.ec == std::errc::result_out_of_range) {
                // The integer field is not usable in this case, so readers must look at this flag
                // first. 9223372036854775808, one above the int64 maximum, still fits uint64 and
                // reaches floating that way; larger or very negative numbers go through
                // parseDouble().
                lit.integerOverflow = true;
                uint64_t u = 0;
                if (std::from_chars(digits.data(), digits.data() + digits.size(), u).ec == std::errc()) {
                    lit.floating = static_cast<double>(u);
                } else {
                    parseDouble(t.text, lit.floating);
                }
            } else {
                // Filled for ordinary integers too, so a reader that wants a float need not look
                // at the kind.
                lit.floating = static_cast<double>(lit.integer);
            }
            return lit;
        }
        // Unsigned inf and nan reach the parser as identifiers, while "-inf" was already made a
        // floating token by the lexer.
        if (t.kind == TokenKind::floating || (t.kind == TokenKind::identifier && (t.text == "inf" || t.text == "nan"))) {
            advance();
            lit.kind = Literal::Kind::floating;
            lit.text = t.text;
            if (!parseDouble(t.text, lit.floating)) fail(t, "malformed number '" + t.text + "'");
            return lit;
        }
        if (t.kind == TokenKind::string) {
            advance();
            lit.kind = Literal::Kind::string;
            lit.text = t.text;
            return lit;
        }
        if (t.kind == TokenKind::identifier && (t.text == "true" || t.text == "false")) {
            advance();
            lit.kind = Literal::Kind::boolean;
            lit.boolean = t.text == "true";
            return lit;
        }
        if (t.kind == TokenKind::identifier && t.text == "BLOBFILE") return blobFile();
        if (isPunct("[") || isPunct("(") || isPunct("{")) {
            // The opening bracket is stored as well as used to choose the closing one, so the
            // three spellings of a sequence can be told apart later.
            const char open = t.text[0];
            const char* close = open == '[' ? "]" : open == '(' ? ")" : "}";
            advance();
            lit.kind = Literal::Kind::sequence;
            lit.bracket = open;
            while (!isPunct(close)) {
                if (current().kind == TokenKind::end) fail(current(), std::string("missing '") + close + "'");
                lit.items.push_back(literal());
                if (!isPunct(close)) expect(",");
            }
            expect(close);
            return lit;
        }
        // A typed value nested inside a literal (seen in some tuple spellings). A type
        // word alone is no value: value() would come straight back here.
        if (startsTypedValue()) {
            // The nested type is parsed and dropped; only the literal inside it is kept.
            ValueExpr nested = value();
            return nested.literal;
        }
        fail(t, "expected a value but found " + describe(t));
    }

    // Reads BLOBFILE(path = ..., offset = ...) with the fields in either order; if one is
    // repeated, the last counts. Both go through value(), so they may be written with or without a
    // type. Only the reference is recorded, and no file is opened here.
    Literal blobFile() {
        const Token& at = current();
        advance();
        Literal lit;
        lit.kind = Literal::Kind::blob;
        expect("(");
        // Separate flags are needed because 0 is a valid offset and could not be told from a
        // missing one.
        bool havePath = false;
        bool haveOffset = false;
        while (!isPunct(")")) {
            const Token& keyToken = current();
            const std::string key = identifier("'path' or 'offset'");
            expect("=");
            ValueExpr v = value();
            if (key == "path") {
                if (v.literal.kind != Literal::Kind::string) fail(keyToken, "BLOBFILE path must be a string");
                lit.blob.path = v.literal.text;
                havePath = true;
            } else if (key == "offset") {
                // The sign has to be checked before the cast below, which would turn -1 into
                // 18446744073709551615.
                if (v.literal.kind != Literal::Kind::integer || v.literal.integerOverflow || v.literal.integer < 0) {
                    fail(keyToken, "BLOBFILE offset must be a non-negative integer");
                }
                lit.blob.offset = static_cast<uint64_t>(v.literal.integer);
                haveOffset = true;
            } else {
                fail(keyToken, "unknown BLOBFILE field '" + key + "'");
            }
            if (!isPunct(")")) expect(",");
        }
        expect(")");
        if (!havePath || !haveOffset) fail(at, "BLOBFILE needs a path and an offset");
        return lit;
    }

    // The bracket after the word matters: a variable called "state" or "list" is still read as a
    // name when neither "<" nor "(" follows.
    bool startsTypedValue() const {
        return current().kind == TokenKind::identifier && isTypeKeyword(current().text) &&
               (isPunct(lookahead(1), "<") || isPunct(lookahead(1), "("));
    }

    std::vector<Token> tokens_;
    const std::string& file_;
    size_t index_ = 0;
    // The number of Nesting objects alive at the moment.
    int depth_ = 0;
};

}  // namespace

// A scalar counts as fully known because it has no dimensions to miss. Types other than tensors
// never do.
bool TypeSpec::isFullyKnown() const {
    if (!isTensor()) return false;
    for (const auto& d : dims) {
        if (!d) return false;
    }
    return true;
}

// Unknown dimensions become -1, so [?, 4] gives {-1, 4}. Test isFullyKnown() before using the
// result to compute sizes.
Shape TypeSpec::knownShape() const {
    Shape shape;
    for (const auto& d : dims) shape.push_back(d.value_or(-1));
    return shape;
}

std::string TypeSpec::text() const {
    switch (kind) {
        case Kind::tensor: {
            std::string s = std::string("tensor<") + dtypeName(dtype) + ", [";
            for (size_t i = 0; i < dims.size(); ++i) {
                if (i) s += ", ";
                s += dims[i] ? std::to_string(*dims[i]) : "?";
            }
            return s + "]>";
        }
        // at() throws if the element type is missing; type() always adds one for a state or a
        // list.
        case Kind::state: return "state<" + elements.at(0).text() + ">";
        case Kind::list: return "list<" + elements.at(0).text() + ", ?>";
        case Kind::tuple:
        case Kind::dict: {
            std::string s = kind == Kind::tuple ? "tuple<" : "dict<";
            for (size_t i = 0; i < elements.size(); ++i) {
                if (i) s += ", ";
                s += elements[i].text();
            }
            return s + ">";
        }
    }
    return "?";
}

// Returns the first match, or null if there is none. The pointer leads into this statement's own
// list and is valid only as long as that list is unchanged.
const ValueExpr* Statement::attribute(std::string_view name) const {
    for (const auto& attr : attributes) {
        if (attr.name == name) return &attr.value;
    }
    return nullptr;
}

// Prefers a "name" attribute holding a string, then the first output's name, and for a statement
// without outputs the op itself.
std::string Statement::debugName() const {
    const ValueExpr* name = attribute("name");
    if (name && name->literal.kind == Literal::Kind::string) return name->literal.text;
    return outputs.empty() ? op : outputs.front().name;
}

// Zero stands for an unknown opset, and the parser refuses the function on it, so supporting a new
// opset starts with a line here.
int Function::opsetVersion() const {
    if (opset == "ios15") return 15;
    if (opset == "ios16") return 16;
    if (opset == "ios17") return 17;
    if (opset == "ios18") return 18;
    return 0;
}

// If several functions share a name the first one is returned, as program() does not reject
// repeats.
const Function* Program::function(std::string_view name) const {
    for (const auto& f : functions) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// All the text is tokenized before parsing starts, so a bad character near the end is reported
// ahead of a grammar error near the beginning.
Program parseProgram(std::string_view text, const std::string& fileLabel) {
    Lexer lexer(text, fileLabel);
    Parser parser(lexer.tokenize(), fileLabel);
    return parser.program();
}

}  // namespace coreml::mil
