#pragma once

// The calculator tool: one operation (by name or alias, any letter case) on
// one or two 64-bit floats. `calculator` is the evaluation itself, which the
// extension host calls as well.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/fields.h"
#include "src/model_engine/llm/tool.h"

namespace olv::model_engine::model_tools {

inline constexpr std::string_view kCalculatorName = "calculator";

struct CalculatorParameters {
  double x = 0;
  double y = 0;  // required even by the operations that ignore it
  std::string operation;

  static constexpr json::Form kJsonForm{.name = "CalculatorParameters"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("x", r.x);
    f("y", r.y);
    f("operation", r.operation);
  }
};
json::Status read_json(json::Node n, CalculatorParameters& out);
json::Ordered write_json(const CalculatorParameters& params);

// The result, or the message of the first check that failed ("Unknown
// operation: <lower-cased name>" for a name that matches none). Writes the
// line "Ran advanced calculator: ..." to standard output first. NaN and
// infinite results are no error.
std::expected<double, std::string> calculator(std::string_view operation, double x, double y);

// A number in its shortest plain decimal form, without exponent and without
// a fractional part when integral (2, 0.5, -0, 1000000000000000000000).
std::string plain_decimal(double value);

class Calculator final : public llm::Tool {
 public:
  std::string name() const override { return std::string(kCalculatorName); }
  llm::ToolDefinition definition() const override;
  // The result as a JSON number ("5.0", "null" for NaN and infinities).
  std::expected<std::string, llm::ToolError> call(std::string_view arguments,
                                                  const runtime::CancellationToken& token) override;
};

}  // namespace olv::model_engine::model_tools
