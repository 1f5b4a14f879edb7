/*
 * These tests feed program text to parseProgram and check the tree it returns: functions, typed
 * parameters, statements, bindings and literals. Names, flexible dims and blob paths are expected
 * to stay as references, unresolved by the parser. Invalid text must raise a LoadError whose
 * message starts with file, line and column, so many tests pin exact positions. The last tests
 * cover limits, namely nesting depth and element counts that would overflow.
 */
#include "platform/coreml/mil/LoadError.h"
#include "platform/coreml/mil/MilParser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace coreml::mil {
namespace {

// All outputs of a statement are searched, so a statement with several can be found by any of
// them, while one without outputs cannot be found this way. The reference points into the
// function, so the Program must outlive it. A missing name throws, which fails the test at once.
const Statement& statementNamed(const Function& f, const std::string& output) {
    for (const auto& s : f.statements) {
        for (const auto& o : s.outputs) {
            if (o.name == output) return s;
        }
    }
    throw std::runtime_error("no statement for " + output);
}

// As with statementNamed, the reference stays valid while the parsed Program lives.
const Binding& argument(const Statement& s, const std::string& name) {
    for (const auto& a : s.arguments) {
        if (a.name == name) return a.binding;
    }
    throw std::runtime_error("no argument " + name);
}

TEST(MilParser, ReadsTheCompiledProgramShapeWithBuildInfoAndOldScalarSpelling) {
    const Program p = parseProgram(R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremlc-version", "3402.4.1"}, {"coremltools-version", "8.1"}})]
{
    func main<ios16>(tensor<fp16, [1, 10]> x, tensor<fp16, [1, 10]> y) {
            tensor<fp16, [1, 10]> var_3 = mul(x = x, y = y)[name = tensor<string, []>("op_3_cast_fp16")];
        } -> (var_3);
}
)", "model.mil");
    EXPECT_EQ(p.version, "1.0");
    ASSERT_EQ(p.functions.size(), 1u);
    const Function& f = p.functions[0];
    EXPECT_EQ(f.name, "main");
    // The number is taken from the opset name, so ios16 gives 16.
    EXPECT_EQ(f.opsetVersion(), 16);
    ASSERT_EQ(f.parameters.size(), 2u);
    EXPECT_EQ(f.parameters[1].name, "y");
    EXPECT_EQ(f.parameters[1].type.dtype, DType::fp16);
    EXPECT_EQ(f.parameters[1].type.knownShape(), (Shape{1, 10}));
    ASSERT_EQ(f.statements.size(), 1u);
    const Statement& s = f.statements[0];
    EXPECT_EQ(s.op, "mul");
    EXPECT_EQ(s.line, 5);
    // The debug name comes from the name attribute, here in the older tensor<string, []> spelling.
    EXPECT_EQ(s.debugName(), "op_3_cast_fp16");
    // An argument that refers to another value is kept as a name. The parser does not replace it
    // with what it refers to.
    EXPECT_EQ(argument(s, "y").kind, Binding::Kind::name);
    EXPECT_EQ(f.outputs, std::vector<std::string>{"var_3"});
}

TEST(MilParser, ReadsNewSpellingStatesVariadicsMultipleAndZeroOutputs) {
    const Program p = parseProgram(R"(program(1.3)
{
    func main<ios18>(tensor<fp16, [1, 1, 64]> x, state<tensor<fp16, [1, 4, 64]>> cache) {
            tensor<fp16, [1, 4, 64]> old = read_state(input = cache)[name = string("read_cache")];
            int32 ax = const()[name = string("ax"), val = int32(1)];
            bool no_il = const()[name = string("no_il"), val = bool(false)];
            tensor<fp16, [1, 5, 64]> joined = concat(axis = ax, interleave = no_il, values = (old, x))[name = string("joined")];
            tensor<fp16, [1, 2, 64]> a, tensor<fp16, [1, 3, 64]> b = split(axis = ax, split_sizes = tensor<int32, [2]>([2, 3]), x = joined)[name = string("s")];
            write_state(data = a, input = cache)[name = string("w")];
            fp16 scale = const()[name = string("scale"), val = fp16(0x1p-2)];
        } -> (b);
}
)", "model.mil");
    const Function& f = p.functions.at(0);
    EXPECT_TRUE(f.parameters[1].type.isState());
    // A state type wraps the tensor type it stores as its first element, so the shape is read one
    // level down.
    EXPECT_EQ(f.parameters[1].type.elements.at(0).knownShape(), (Shape{1, 4, 64}));

    const Statement& ax = statementNamed(f, "ax");
    // Fatal on purpose, since the checks below dereference the pointer.
    ASSERT_NE(ax.attribute("val"), nullptr);
    EXPECT_EQ(ax.attribute("val")->type.dtype, DType::int32);
    // The short spelling int32(1) must read as a scalar, that is a tensor type without dims.
    EXPECT_TRUE(ax.attribute("val")->type.dims.empty());
    EXPECT_EQ(ax.attribute("val")->literal.integer, 1);

    const Binding& values = argument(statementNamed(f, "joined"), "values");
    // Several values in parentheses form a list binding whose items are bindings themselves, kept
    // in source order.
    ASSERT_EQ(values.kind, Binding::Kind::list);
    ASSERT_EQ(values.items.size(), 2u);
    EXPECT_EQ(values.items[1].name, "x");

    // Looking up the second output must still find the whole statement, with both outputs in
    // order.
    const Statement& split = statementNamed(f, "b");
    ASSERT_EQ(split.outputs.size(), 2u);
    EXPECT_EQ(split.outputs[0].name, "a");
    // A literal written directly in the argument list becomes a value binding, unlike the named
    // constant used for axis.
    EXPECT_EQ(argument(split, "split_sizes").kind, Binding::Kind::value);

    // write_state declares no output, so statementNamed cannot find it and the test takes it by
    // position, counting from 0.
    const Statement& write = f.statements[5];
    EXPECT_EQ(write.op, "write_state");
    EXPECT_TRUE(write.outputs.empty());

    // The hexadecimal float 0x1p-2 is 1 * 2^-2 = 0.25.
    EXPECT_DOUBLE_EQ(statementNamed(f, "scale").attribute("val")->literal.floating, 0.25);
}

TEST(MilParser, ReadsNumbersInEverySpelling) {
    const Program p = parseProgram(R"(program(1.3)
{
    // hand-written files may carry comments
    func main<ios17>(tensor<fp32, [6]> x) {
            tensor<fp32, [9]> c = const()[name = "c", val = tensor<fp32, [9]>([0x1.4p+3, -0x1p-1, 1.5, -2e-3, 7, inf, -inf, nan, 1E2])];
            tensor<int32, [2, 2]> n = const()[name = "n", val = tensor<int32, [2, 2]>([[1, -2], [3, 4]])];
        } -> (x);
}
)", "m");
    const auto& items = statementNamed(p.functions[0], "c").attribute("val")->literal.items;
    ASSERT_EQ(items.size(), 9u);
    // In 0x1.4p+3 the hexadecimal fraction .4 is 4/16, so the value is 1.25 * 8 = 10.
    EXPECT_DOUBLE_EQ(items[0].floating, 10.0);
    EXPECT_DOUBLE_EQ(items[1].floating, -0.5);
    EXPECT_DOUBLE_EQ(items[2].floating, 1.5);
    EXPECT_DOUBLE_EQ(items[3].floating, -0.002);
    // A number without point or exponent stays an integer literal even inside an fp32 tensor, so
    // code reading the items must handle both kinds.
    EXPECT_EQ(items[4].kind, Literal::Kind::integer);
    EXPECT_TRUE(std::isinf(items[5].floating) && items[5].floating > 0);
    EXPECT_TRUE(std::isinf(items[6].floating) && items[6].floating < 0);
    // NaN equals nothing, itself included, so it needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(items[7].floating));
    EXPECT_DOUBLE_EQ(items[8].floating, 100.0);
    const auto& nested = statementNamed(p.functions[0], "n").attribute("val")->literal;
    // Nested brackets stay nested lists rather than being flattened: the first row's second item
    // is -2.
    ASSERT_EQ(nested.items.size(), 2u);
    EXPECT_EQ(nested.items[0].items[1].integer, -2);
}

TEST(MilParser, ReadsBlobReferencesFlexibleShapesAndSeveralFunctions) {
    const Program p = parseProgram(R"(program(1.3)
{
    func prefill<ios18>(tensor<fp32, [1, ?]> x, tensor<fp32, [1, is0]> y) [FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, dict<string, list<tensor<int32, [2]>, ?>>>>((("DefaultShapes", {{"x", [1, 4]}}), ("RangeDims", {{"x", [[1, 1], [1, 8]]}})))] {
            tensor<fp16, [2, 3]> w = const()[name = string("w"), val = tensor<fp16, [2, 3]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(128)))];
        } -> (x);
    func generate<ios18>(tensor<fp32, [1, 1]> x) {
        } -> (x);
}
)", "m");
    ASSERT_EQ(p.functions.size(), 2u);
    EXPECT_NE(p.function("generate"), nullptr);
    // An unknown function name gives null instead of an error, so the caller has to check before
    // dereferencing.
    EXPECT_EQ(p.function("other"), nullptr);
    const Function& f = *p.function("prefill");
    // Both the question mark and a symbol such as is0 become a dim without a value. The first dim
    // of each is fixed at 1.
    EXPECT_FALSE(f.parameters[0].type.dims[1].has_value());
    EXPECT_FALSE(f.parameters[1].type.dims[1].has_value());
    ASSERT_EQ(f.attributes.size(), 1u);
    EXPECT_EQ(f.attributes[0].name, "FlexibleShapeInformation");
    const Literal& blob = f.statements[0].attribute("val")->literal;
    // The literal records where the data lies. The path keeps its @model_path prefix, and the test
    // passes without any such file, so parsing does not open it.
    ASSERT_EQ(blob.kind, Literal::Kind::blob);
    EXPECT_EQ(blob.blob.path, "@model_path/weights/weight.bin");
    EXPECT_EQ(blob.blob.offset, 128u);
}

TEST(MilParser, SkipsNestedBlocksSoTheLoaderCanNameTheOp) {
    const Program p = parseProgram(R"(program(1.0)
{
    func main<ios15>(tensor<bool, []> c, tensor<fp32, [2]> x) {
            tensor<fp32, [2]> y = cond(pred = c)[name = tensor<string, []>("branch")] { } -> (x) { } -> (x);
        } -> (y);
}
)", "m");
    // The two blocks after cond leave just this flag behind, and the op name survives for a later
    // error message.
    EXPECT_TRUE(p.functions[0].statements[0].hasNestedBlocks);
    EXPECT_EQ(p.functions[0].statements[0].op, "cond");
}

struct SyntaxCase {
    // Also used as the suffix of the gtest name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    const char* body;          // inserted as line 4 of a program
    const char* expected;      // part of the message
    int line;
    // Counted from 1. The body is inserted without indentation, so this is also the position
    // within the body string.
    int column;
};

// gtest finds this overload through the type's namespace and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

// The fixture has no state of its own and exists to carry the parameter.
class MilParserErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(MilParserErrors, ReportsFileLineColumnAndProblem) {
    const SyntaxCase& c = GetParam();
    const std::string text = std::string("program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2]> x) {\n") + c.body +
                             "\n        } -> (x);\n}\n";
    try {
        parseProgram(text, "/b/model.mil");
        FAIL() << "parsed";
    } catch (const LoadError& error) {
        EXPECT_EQ(error.kind(), LoadError::Kind::syntax);
        const std::string message = error.what();
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the position.
        EXPECT_EQ(message.rfind("/b/model.mil:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ", 0), 0u)
            << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MilParserErrors,
    ::testing::Values(
        SyntaxCase{"missing_semicolon", "tensor<fp32, [2]> y = relu(x = x)[name = string(\"r\")]", "expected ';'", 5, 9},
        SyntaxCase{"unknown_dtype", "tensor<fp31, [2]> y = relu(x = x);", "unknown data type 'fp31'", 4, 8},
        SyntaxCase{"unknown_type", "this is not a statement;", "unknown type 'this'", 4, 1},
        SyntaxCase{"unterminated_string", "tensor<string, []> s = const()[val = string(\"abc)];", "unterminated string", 4, 45},
        SyntaxCase{"bad_character", "tensor<fp32, [2]> y = relu(x = x) $;", "unexpected character '$'", 4, 35},
        SyntaxCase{"bad_number", "tensor<fp32, []> y = const()[val = fp32(12abc)];", "malformed number", 4, 41},
        SyntaxCase{"blob_without_offset", "tensor<fp32, [2]> w = const()[val = tensor<fp32, [2]>(BLOBFILE(path = string(\"@model_path/w.bin\")))];",
                   "BLOBFILE needs a path and an offset", 4, 55},
        SyntaxCase{"negative_dimension", "tensor<fp32, [-2]> y = relu(x = x);", "bad dimension '-2'", 4, 15}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MilParser, RejectsBadProgramFramesWithTheirLine) {
    struct Case {
        const char* text;
        const char* expected;
        int line;
        int column;
    };
    const Case cases[] = {
        {"program(2.0)\n{\n}\n", "unsupported program version '2.0'", 1, 9},
        {"program(1.0)\n{\n    func main<ios99>() {\n    } -> ();\n}\n", "unknown opset 'ios99'", 3, 15},
        {"program(1.0)\n{\n}\n", "the program has no function", 3, 1},
        {"program(1.0)\n{\n    func main<ios15>(tensor<fp32, [1]> x) {\n    } -> (x)\n}\n", "expected ';'", 5, 1},
        {"program(1.0)\n{\n    func main<ios15>(tensor<fp32, [1]> x) {\n", "missing '}'", 4, 1},
        {"", "expected 'program'", 1, 1},
        // A type word alone once sent the parser round in circles until the stack ran out.
        {"program(1.)[n=bool", "expected a value but found 'bool'", 1, 15},
        {"program(1.0)[n=fp32, m=state", "expected a value but found 'fp32'", 1, 16},
    };
    for (const Case& c : cases) {
        try {
            parseProgram(c.text, "m");
            // Not fatal, so the remaining cases still run after one of them parses by mistake.
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const LoadError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("m:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        }
    }
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string programWithStatement(const std::string& statement) {
    return "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2]> x) {\n" + statement + "\n        } -> (x);\n}\n";
}

// Bindings, types and literals nest by recursion; nesting is refused long
// before the stack could run out, and real programs stay far from the limit.
TEST(MilParser, RefusesNestingBeyondAFixedDepth) {
    // The five parts are joined with open and close repeated equally often. At depth 2 the binding
    // list ends in concat(values = ((x)));, so brackets balance at any depth.
    struct Case {
        const char* name;
        std::string before;
        std::string open;
        std::string inner;
        std::string close;
        std::string after;
    };
    const Case cases[] = {
        {"binding list", "tensor<fp32, [2]> y = concat(values = ", "(", "x", ")", ");"},
        {"type", "", "tuple<", "fp32", ">", " y = relu(x = x);"},
        {"literal", "tensor<fp32, [2]> y = const()[val = ", "[", "1", "]", "];"},
        {"typed literal", "tensor<fp32, [2]> y = const()[val = ", "tuple<", "fp32", ">", "(1)];"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto nested = [&](int depth) {
            return programWithStatement(c.before + repeated(c.open, depth) + c.inner + repeated(c.close, depth) + c.after);
        };
        try {
            // 10000 levels lie far beyond the limit of 256, so the parser must stop on the way in.
            parseProgram(nested(10000), "m");
            ADD_FAILURE() << "parsed";
        } catch (const LoadError& error) {
            EXPECT_EQ(error.kind(), LoadError::Kind::syntax);
            const std::string message = error.what();
            // The column is left out because each kind of nesting reaches the limit at a different
            // place in the line.
            EXPECT_EQ(message.rfind("m:4:", 0), 0u) << message;
            EXPECT_NE(message.find("nested more than 256 levels deep"), std::string::npos) << message;
        }
        // Well within the limit, nesting alone is no error.
        try {
            parseProgram(nested(100), "m");
        } catch (const LoadError& error) {
            // Some of these programs may be wrong for other reasons, such as a literal that does
            // not suit its type. Other errors are therefore accepted, as long as they do not
            // mention nesting.
            EXPECT_EQ(std::string(error.what()).find("nested"), std::string::npos) << error.what();
        }
    }
}

TEST(MilParser, RefusesShapesWhoseElementCountOverflows) {
    // The products are 2^64, which would wrap to 0 in 64 bits, then twice the int64 maximum, and
    // last 9223372037000250000, just above the maximum of 9223372036854775807. A check made after
    // multiplying could miss the first.
    const char* shapes[] = {"[4294967296, 4294967296]", "[9223372036854775807, 2]", "[3037000500, 3037000500]"};
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        try {
            parseProgram(programWithStatement(std::string("tensor<fp32, ") + shape + "> y = relu(x = x);"), "m");
            ADD_FAILURE() << "parsed";
        } catch (const LoadError& error) {
            const std::string message = error.what();
            // Column 14 is the opening bracket of the shape, right after the 13 characters that
            // precede it in the type.
            EXPECT_EQ(message.rfind("m:4:14: shape has more elements than can be counted", 0), 0u) << message;
        }
    }
    // The largest counts int64 holds still parse: whether they fit anywhere is the loader's question.
    const Program p = parseProgram(programWithStatement("tensor<fp32, [3037000499, 3037000499]> y = relu(x = x);"), "m");
    // 3037000499 squared is 9223372030926249001, which still fits. One more per side gives the
    // last refused shape above, so the two tests enclose the limit from both sides.
    EXPECT_EQ(p.functions[0].statements[0].outputs[0].type.knownShape(), (Shape{3037000499, 3037000499}));
}

}  // namespace
}  // namespace coreml::mil
