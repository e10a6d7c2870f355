// Emits the operation table of the service.
#include <fmt/format.h>

#include "olv_dashboard/proto/generator/emit.h"

namespace olv_dashboard::gen {

std::string emit_operations_header(const Model& model) {
  std::string out = kGeneratedBanner;
  out += R"(// The operations of the dashboard service in declaration order: the index
// k, the name, the snake_case method name, the request path and the request
// and reply types. The router and the client stubs are built from it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "olv_dashboard/proto/messages.h"

// X(k, Name, method_name, RequestType, ReplyType) once per operation, in order.
#define OLV_DASHBOARD_OPERATIONS(X) \
)";
  for (const Operation& op : model.operations) {
    out += fmt::format("  X({}, {}, {}, {}, {}) \\\n", op.index, op.name, op.method, op.request,
                       op.reply);
  }
  out += "\n\nnamespace olv_dashboard {\n\n";
  out += fmt::format("inline constexpr std::string_view kServiceName = \"{}\";\n", model.service);
  out += fmt::format("inline constexpr std::size_t kOperationCount = {};\n\n",
                     model.operations.size());
  out += R"(struct Operation {
  std::size_t index;
  std::string_view name;     // "GetAvailableResources"
  std::string_view method;   // "get_available_resources"
  std::string_view path;     // "/olv_dashboard.Dashboard/GetAvailableResources"
  std::string_view request;  // message names
  std::string_view reply;
};

inline constexpr std::array<Operation, kOperationCount> kOperations{{
)";
  for (const Operation& op : model.operations) {
    out += fmt::format("    {{{}, \"{}\", \"{}\", \"/{}/{}\", \"{}\", \"{}\"}},\n", op.index, op.name,
                       op.method, model.service, op.name, op.request, op.reply);
  }
  out += R"(}};

// Op<k>::Request and Op<k>::Reply are the message types of operation k.
template <std::size_t K>
struct Op;

#define OLV_DASHBOARD_OP_TRAITS(k, Name, method_name, RequestType, ReplyType) \
  template <>                                                                \
  struct Op<k> {                                                             \
    using Request = RequestType;                                             \
    using Reply = ReplyType;                                                 \
    static constexpr const Operation& info = kOperations[k];                 \
  };
OLV_DASHBOARD_OPERATIONS(OLV_DASHBOARD_OP_TRAITS)
#undef OLV_DASHBOARD_OP_TRAITS

}  // namespace olv_dashboard
)";
  return out;
}

std::string emit_descriptor_source(const Model& model) {
  std::string out = kGeneratedBanner;
  out += "#include \"olv_dashboard/proto/descriptor_set.h\"\n\n"
         "namespace olv_dashboard {\n"
         "namespace {\n\n"
         "constexpr std::uint8_t kDescriptorSet[] = {";
  for (std::size_t i = 0; i < model.descriptor_set.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    out += fmt::format(" 0x{:02x},", static_cast<std::uint8_t>(model.descriptor_set[i]));
  }
  out += "\n};\n\n}  // namespace\n\n"
         "std::span<const std::uint8_t> file_descriptor_set() { return kDescriptorSet; }\n\n"
         "}  // namespace olv_dashboard\n";
  return out;
}

}  // namespace olv_dashboard::gen
