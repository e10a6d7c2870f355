/*
 * Looks up a lower-cased operation name in a constant table of function pointers and applies the
 * entry found to two doubles. The tool's call reads JSON arguments, hands them to calculator, and
 * turns the outcome into the text of a JSON number or into a tool error. Some entries refuse
 * inputs with a message of their own, such as a zero divisor; elsewhere the math library decides,
 * so a result may be NaN or infinite. Nothing is kept between calls, but a line goes to standard
 * output before the lookup, so unknown names are logged too.
 */
#include "src/model_engine/model_tools/calculator.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/docstore/lower.h"
#include "platform/json/format.h"
#include "src/model_engine/model_tools/tool_arguments.h"

namespace olv::model_engine::model_tools {

namespace {

// The model learns the operation names from this text: the schema's operation field is a free
// string that points back here. A name added to kOperations but not here would work, yet the model
// would not be told of it.
constexpr std::string_view kDescription =
    "Perform advanced arithmetic and scientific operations. Use 'x' for all operations, and 'y' for binary "
    "operations (like add/div). For unary operations, pass 0 for y. Supported operations: BINARY (require x and "
    "y): add/plus, subtract/minus, multiply/times, divide, power/pow, mod/modulo, atan2/arctan2, logbase/log_base, "
    "hypot, min, max. UNARY (only require x, pass 0 for y): sqrt, sin, cos, tan, asin/arcsin, acos/arccos, "
    "atan/arctan, sinh, cosh, tanh, ln, log (base 10), log2, exp, exp2, abs, round, floor, ceil, sign/signum, cbrt, "
    "degrees/deg/to_degrees, radians/rad/to_radians, factorial/fact.";

// Shared by logbase, log and log2; ln words its message differently.
constexpr std::string_view kNonPositiveLog = "Cannot calculate logarithm of non-positive number";

using Outcome = std::expected<double, std::string>;
using Evaluate = Outcome (*)(double x, double y);

// One row of the lookup table. A plain function pointer is enough because the lambdas below
// capture nothing, and it lets the whole table be constexpr.
struct Operation {
  // Must be lower case, since calculator lower-cases the request and then compares exactly.
  std::string_view name;
  // Takes both operands even for unary operations, which leave y unnamed and ignore it.
  Evaluate evaluate;
};

Outcome fail(std::string_view message) { return std::unexpected(std::string(message)); }

// Change of base by natural logarithms: x=8, y=2 gives 2.0794/0.6931 = 3. Both logarithms are
// rounded, so an exact power can come out a hair off a whole number. A base between 0 and 1 is
// accepted: x=8, y=0.5 gives -3.
Outcome logbase(double x, double y) {
  // Base 1 would divide by log(1) = 0. The base is checked before x, so when both are bad the base
  // is what gets reported.
  if (y <= 0 || y == 1) return fail("Logarithm base must be positive and not equal to 1");
  if (x <= 0) return fail(kNonPositiveLog);
  return std::log(x) / std::log(y);
}

Outcome factorial(double x, double) {
  if (x < 0) return fail("Factorial is not defined for negative numbers");
  // NaN and +infinity have no integral part equal to themselves.
  if (x - std::trunc(x) != 0) return fail("Factorial is only defined for integers");
  // 170! is about 7.26e306 and still fits a double; 171! would overflow to infinity.
  if (x > 170) return fail("Factorial input too large (max 170 to avoid overflow)");
  double out = 1.0;
  // The checks above leave a whole number from 0 to 170, so the cast to int loses nothing. For 0
  // the loop does not run and the result is 1; for 5 the product goes 1, 2, 6, 24, 120.
  const auto n = static_cast<int>(x);
  for (int i = 1; i <= n; ++i) out *= static_cast<double>(i);
  return out;
}

Outcome arcsine(double x, double) {
  // Outside this range std::asin would return NaN, which counts as a result here, not as an error.
  // A NaN input passes the comparison and comes back as NaN.
  if (std::fabs(x) > 1) return fail("asin input must be in range [-1, 1]");
  return std::asin(x);
}

Outcome arccosine(double x, double) {
  // Same range rule as arcsine; the angle is in radians, from 0 for x=1 to pi for x=-1.
  if (std::fabs(x) > 1) return fail("acos input must be in range [-1, 1]");
  return std::acos(x);
}

// Zero has no case of its own: copysign takes the sign bit, so 0 gives 1 and -0 gives -1. NaN is
// returned as it is, because copysign would turn it into 1 or -1.
Outcome sign(double x, double) { return std::isnan(x) ? x : std::copysign(1.0, x); }
// The factor is 180/pi, so an input of pi gives 180.
Outcome degrees(double x, double) { return x * 57.29577951308232; }
Outcome radians(double x, double) { return x * 0.017453292519943295; }

// 35 operations under 51 names.
constexpr std::array<Operation, 51> kOperations = {{
    {"add", [](double x, double y) -> Outcome { return x + y; }},
    {"plus", [](double x, double y) -> Outcome { return x + y; }},
    {"subtract", [](double x, double y) -> Outcome { return x - y; }},
    {"minus", [](double x, double y) -> Outcome { return x - y; }},
    {"multiply", [](double x, double y) -> Outcome { return x * y; }},
    {"times", [](double x, double y) -> Outcome { return x * y; }},
    {"divide",
     [](double x, double y) -> Outcome {
       // Holds for -0 as well. Without this check the floating-point division would give an
       // infinity, or NaN for 0/0, and pass as a result.
       if (y == 0) return fail("Division by zero");
       return x / y;
     }},
    {"power", [](double x, double y) -> Outcome { return std::pow(x, y); }},
    {"pow", [](double x, double y) -> Outcome { return std::pow(x, y); }},
    {"mod", [](double x, double y) -> Outcome { return std::fmod(x, y); }},
    {"modulo", [](double x, double y) -> Outcome { return std::fmod(x, y); }},
    {"atan2", [](double x, double y) -> Outcome { return std::atan2(x, y); }},
    {"arctan2", [](double x, double y) -> Outcome { return std::atan2(x, y); }},
    {"logbase", logbase},
    {"log_base", logbase},
    {"hypot", [](double x, double y) -> Outcome { return std::hypot(x, y); }},
    {"min", [](double x, double y) -> Outcome { return std::fmin(x, y); }},
    {"max", [](double x, double y) -> Outcome { return std::fmax(x, y); }},
    {"sqrt",
     [](double x, double) -> Outcome {
       // -0 is not less than 0, so it passes and its root is -0.
       if (x < 0) return fail("Cannot calculate square root of a negative number");
       return std::sqrt(x);
     }},
    {"sin", [](double x, double) -> Outcome { return std::sin(x); }},
    {"cos", [](double x, double) -> Outcome { return std::cos(x); }},
    {"tan", [](double x, double) -> Outcome { return std::tan(x); }},
    {"asin", arcsine},
    {"arcsin", arcsine},
    {"acos", arccosine},
    {"arccos", arccosine},
    {"atan", [](double x, double) -> Outcome { return std::atan(x); }},
    {"arctan", [](double x, double) -> Outcome { return std::atan(x); }},
    {"sinh", [](double x, double) -> Outcome { return std::sinh(x); }},
    {"cosh", [](double x, double) -> Outcome { return std::cosh(x); }},
    {"tanh", [](double x, double) -> Outcome { return std::tanh(x); }},
    {"ln",
     [](double x, double) -> Outcome {
       // std::log would give minus infinity for 0 and NaN below it, neither of which is an error
       // to the caller.
       if (x <= 0) return fail("Cannot calculate natural logarithm of non-positive number");
       return std::log(x);
     }},
    {"log",
     [](double x, double) -> Outcome {
       if (x <= 0) return fail(kNonPositiveLog);
       return std::log10(x);
     }},
    {"log2",
     [](double x, double) -> Outcome {
       if (x <= 0) return fail(kNonPositiveLog);
       return std::log2(x);
     }},
    {"exp", [](double x, double) -> Outcome { return std::exp(x); }},
    {"exp2", [](double x, double) -> Outcome { return std::exp2(x); }},
    {"abs", [](double x, double) -> Outcome { return std::fabs(x); }},
    {"round", [](double x, double) -> Outcome { return std::round(x); }},
    {"floor", [](double x, double) -> Outcome { return std::floor(x); }},
    {"ceil", [](double x, double) -> Outcome { return std::ceil(x); }},
    {"sign", sign},
    {"signum", sign},
    {"cbrt", [](double x, double) -> Outcome { return std::cbrt(x); }},
    {"degrees", degrees},
    {"deg", degrees},
    {"to_degrees", degrees},
    {"radians", radians},
    {"rad", radians},
    {"to_radians", radians},
    {"factorial", factorial},
    {"fact", factorial},
}};

}  // namespace

OLV_JSON_FIELDS_IO(CalculatorParameters)

std::string plain_decimal(double value) {
  // Handled before to_chars, whose own spelling of NaN is in lower case.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];  // the largest double has 309 integral digits
  // Without a precision argument, to_chars writes the fewest digits that read back as the same
  // double, so 0.1 stays "0.1". Tiny values are the longest: 5e-324 takes 326 characters, a minus
  // sign one more. The buffer holds that, which is why the error code is not looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// "Log_Base" with x=8 and y=2 becomes "log_base", is logged, matches its row and runs logbase,
// giving 3.
std::expected<double, std::string> calculator(std::string_view operation, double x, double y) {
  const std::string name = docstore::to_lower(operation);
  const std::string line =
      "Ran advanced calculator: " + name + " (x=" + plain_decimal(x) + ", y=" + plain_decimal(y) + ")\n";
  std::fputs(line.c_str(), stdout);
  // Pushes the line out at once, since standard output may be buffered when it is not a terminal.
  std::fflush(stdout);
  // A linear search is enough for a table this small. The names are distinct, so the order of the
  // rows does not matter.
  for (const Operation& op : kOperations) {
    if (op.name == name) return op.evaluate(x, y);
  }
  return std::unexpected("Unknown operation: " + name);
}

// Marks all three parameters as required, which is why the texts tell the model to pass 0 for y in
// unary operations.
llm::ToolDefinition Calculator::definition() const {
  json::Value properties = json::Value::object();
  properties["x"] = {{"type", "number"}, {"description", "The primary number (or left side of operation)"}};
  properties["y"] = {{"type", "number"},
                     {"description",
                      "The secondary number (right side). Required for binary operations: add, subtract, multiply, "
                      "divide, power, mod, atan2, logbase, hypot, min, max. For unary operations, pass 0."}};
  properties["operation"] = {
      {"type", "string"},
      {"description", "The operation to perform. See description for full list of supported operations."}};
  json::Value parameters{{"type", "object"}, {"properties", std::move(properties)}};
  parameters["required"] = {"x", "y", "operation"};
  return {std::string(kCalculatorName), std::string(kDescription), std::move(parameters)};
}

// Arguments that cannot be read return the reader's error unchanged, while a failed calculation
// has its message wrapped by call_error. The cancellation token is ignored.
std::expected<std::string, llm::ToolError> Calculator::call(std::string_view arguments,
                                                            const runtime::CancellationToken&) {
  auto params = read_tool_arguments<CalculatorParameters>(arguments);
  if (!params) return std::unexpected(std::move(params.error()));
  auto result = calculator(params->operation, params->x, params->y);
  if (!result) return std::unexpected(call_error(std::move(result.error())));
  return json::format_f64(*result);
}

}  // namespace olv::model_engine::model_tools
