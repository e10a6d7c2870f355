// The calculator tool through its call, as the model reaches it: results as
// JSON numbers, evaluation failures as tool errors, argument failures as
// reader errors with nothing evaluated.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json/write.h"
#include "src/model_engine/model_tools/calculator.h"

namespace olv::model_engine::model_tools {
namespace {

// Returns the answer or the error text as one string, so a table can hold both kinds of outcome.
// The prefix tells them apart: ToolCallError for a failed evaluation, JsonError for unreadable
// arguments.
std::string run(std::string_view arguments) {
  Calculator tool;
  auto out = tool.call(arguments, {});
  return out ? *out : out.error().text();
}

// The operands travel through JSON text, which limits this helper to finite numbers.
std::string op(std::string_view name, double x, double y) {
  json::Value args{{"x", x}, {"y", y}, {"operation", std::string(name)}};
  return run(json::dump(args));
}

struct Case {
  std::string_view name;
  double x, y;
  std::string_view expected;
};

// Names match in any letter case but are not trimmed, so "ADD" works and " add" is unknown. A
// remainder takes the sign of the dividend, -7 mod 3 being -1, and halves round away from zero.
// Results JSON cannot carry, such as 5 mod 0 or exp of 1000, come out as null. For logbase the
// base is checked before the value: -5 to base 1 reports the base. 170 is the last factorial that
// fits a double.
TEST(Calculator, OperationsAndTheirChecks) {
  const Case cases[] = {
      {"ADD", 2, 3, "5.0"},
      {"Log_Base", 100, 10, "2.0"},
      {" add", 2, 3, "ToolCallError: Unknown operation:  add"},
      {"div", 1, 2, "ToolCallError: Unknown operation: div"},
      {"divide", 1, 0, "ToolCallError: Division by zero"},
      {"divide", 1, -0.0, "ToolCallError: Division by zero"},
      {"mod", 5, 0, "null"},
      {"mod", -7, 3, "-1.0"},
      {"logbase", -5, 1, "ToolCallError: Logarithm base must be positive and not equal to 1"},
      {"logbase", 0, 10, "ToolCallError: Cannot calculate logarithm of non-positive number"},
      {"logbase", 8, -2, "ToolCallError: Logarithm base must be positive and not equal to 1"},
      {"sqrt", -4, 0, "ToolCallError: Cannot calculate square root of a negative number"},
      {"sqrt", -0.0, 0, "-0.0"},
      {"factorial", 0, 0, "1.0"},
      {"fact", 5, 0, "120.0"},
      {"factorial", 170, 0, "7.257415615307994e+306"},
      {"factorial", 171, 0, "ToolCallError: Factorial input too large (max 170 to avoid overflow)"},
      {"factorial", 3.5, 0, "ToolCallError: Factorial is only defined for integers"},
      {"factorial", -1, 0, "ToolCallError: Factorial is not defined for negative numbers"},
      {"factorial", -0.0, 0, "1.0"},
      {"round", 2.5, 0, "3.0"},
      {"round", -2.5, 0, "-3.0"},
      {"sign", 0, 0, "1.0"},
      {"signum", -0.0, 0, "-1.0"},
      {"exp", 1000, 0, "null"},
      {"asin", 1, 0, "1.5707963267948966"},
      {"arcsin", 1.0000001, 0, "ToolCallError: asin input must be in range [-1, 1]"},
      {"acos", -1.5, 0, "ToolCallError: acos input must be in range [-1, 1]"},
      {"atan2", 1, 0, "1.5707963267948966"},
      {"ln", 0, 0, "ToolCallError: Cannot calculate natural logarithm of non-positive number"},
      {"log", 1000, 0, "3.0"},
      {"log2", -1, 0, "ToolCallError: Cannot calculate logarithm of non-positive number"},
      {"power", 2, 10, "1024.0"},
      {"hypot", 3, 4, "5.0"},
      {"to_degrees", 1, 0, "57.29577951308232"},
      {"rad", 180, 0, "3.141592653589793"},
      {"exp2", 10, 0, "1024.0"},
      {"cbrt", -8, 0, "-2.0"},
      {"multiply", 1e8, 1e8, "1e+16"},
      {"times", 1.5e-7, 1, "1.5e-7"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, and the streamed operands name the failing row.
    EXPECT_EQ(op(c.name, c.x, c.y), c.expected) << c.name << " " << c.x << " " << c.y;
  }
}

// JSON carries no NaN or infinity; the extension host's direct calls can.
// A NaN operand passes every check but factorial's and yields NaN.
TEST(Calculator, NaNAndInfiniteOperands) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  EXPECT_TRUE(std::isnan(*calculator("sqrt", nan, 0)));
  EXPECT_TRUE(std::isnan(*calculator("logbase", nan, 10)));
  // NaN compares false with everything, so it passes the negative check and fails as a
  // non-integer.
  EXPECT_EQ(calculator("factorial", nan, 0).error(), "Factorial is only defined for integers");
  EXPECT_EQ(calculator("factorial", inf, 0).error(), "Factorial is only defined for integers");
  // The negative check runs before the integer check, so minus infinity gets a different message
  // from plus infinity.
  EXPECT_EQ(calculator("factorial", -inf, 0).error(), "Factorial is not defined for negative numbers");
  // With one NaN operand, min and max return the other one.
  EXPECT_EQ(*calculator("min", nan, 3), 3);
  EXPECT_EQ(*calculator("max", 4, nan), 4);
  // Overflow is a value here and not an error; it turns into null when the tool writes JSON.
  EXPECT_EQ(*calculator("multiply", 1e300, 1e300), inf);
}

TEST(Calculator, AllFiftyOneNamesAreKnown) {
  const char* names[] = {"add",     "plus",    "subtract", "minus",      "multiply", "times",    "divide", "power",
                         "pow",     "mod",     "modulo",   "atan2",      "arctan2",  "logbase",  "log_base", "hypot",
                         "min",     "max",     "sqrt",     "sin",        "cos",      "tan",      "asin",   "arcsin",
                         "acos",    "arccos",  "atan",     "arctan",     "sinh",     "cosh",     "tanh",   "ln",
                         "log",     "log2",    "exp",      "exp2",       "abs",      "round",    "floor",  "ceil",
                         "sign",    "signum",  "cbrt",     "degrees",    "deg",      "to_degrees", "radians", "rad",
                         "to_radians", "factorial", "fact"};
  // Ties the list to the number in the test's name, so a dropped name is noticed.
  EXPECT_EQ(std::size(names), 51u);
  for (const char* name : names) {
    // An operation may refuse these operands and still count as known: factorial of 0.5 fails with
    // its own message.
    auto out = calculator(name, 0.5, 2);
    EXPECT_TRUE(out || !out.error().starts_with("Unknown operation")) << name;
  }
  // Full Unicode lower-casing, not ASCII only.
  EXPECT_EQ(calculator("ÄDD", 1, 1).error(), "Unknown operation: ädd");
}

TEST(Calculator, ArgumentsAreReadBeforeAnythingRuns) {
  // An evaluation prints a line to standard output, so capturing it shows whether one took place.
  testing::internal::CaptureStdout();
  // The second operand is required even for sqrt, which works on x alone.
  const std::string missing = run(R"({"x":4,"operation":"sqrt"})");
  // Numbers given as text are refused, not converted.
  const std::string as_text = run(R"({"x":"4","y":0,"operation":"sqrt"})");
  const std::string trailing = run(R"({"x":4,"y":0,"operation":"sqrt"} x)");
  const std::string out = testing::internal::GetCapturedStdout();
  // Compares the start alone, as the reader's message may go on after it.
  EXPECT_TRUE(missing.starts_with("JsonError: missing field `y`")) << missing;
  EXPECT_TRUE(as_text.starts_with("JsonError: invalid type: string \"4\", expected f64")) << as_text;
  EXPECT_TRUE(trailing.starts_with("JsonError: trailing characters")) << trailing;
  EXPECT_EQ(out.find("Ran advanced calculator"), std::string::npos) << out;

  testing::internal::CaptureStdout();
  // Unknown fields are skipped.
  EXPECT_EQ(run(R"({"x":2.0,"y":3,"operation":"ADD","note":"ignored"})"), "5.0");
  // An array gives the arguments by position, in the order x, y, operation.
  EXPECT_EQ(run(R"([100,10,"Log_Base"])"), "2.0");
  // The printed line has the name in lower case and whole numbers without a fraction: 2.0 appears
  // as 2, unlike the JSON answer's 5.0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Ran advanced calculator: add (x=2, y=3)\nRan advanced calculator: log_base (x=100, y=10)\n");
}

// The printed form has no exponent: 1.5e-7 is spelled out with its leading zeros, and 1e21 as a 1
// with 21 zeros. Negative zero keeps its sign.
TEST(Calculator, PlainDecimalOfTheStandardOutputLine) {
  EXPECT_EQ(plain_decimal(2), "2");
  EXPECT_EQ(plain_decimal(-0.0), "-0");
  EXPECT_EQ(plain_decimal(1.5e-7), "0.00000015");
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_decimal(std::nan("")), "NaN");
  EXPECT_EQ(plain_decimal(-std::numeric_limits<double>::infinity()), "-inf");
  // The largest double is about 1.8e308, which takes 309 digits before the point.
  EXPECT_EQ(plain_decimal(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(Calculator, Definition) {
  const llm::ToolDefinition def = Calculator().definition();
  EXPECT_EQ(def.name, "calculator");
  EXPECT_TRUE(def.description.starts_with("Perform advanced arithmetic and scientific operations."));
  EXPECT_TRUE(def.description.ends_with("radians/rad/to_radians, factorial/fact."));
  // Both operands are listed as required, in the order the positional form uses.
  EXPECT_EQ(json::dump(def.parameters["required"]), R"(["x","y","operation"])");
  EXPECT_EQ(def.parameters["properties"]["operation"]["type"], "string");
  EXPECT_EQ(def.parameters["properties"]["x"]["type"], "number");
}

}  // namespace
}  // namespace olv::model_engine::model_tools
