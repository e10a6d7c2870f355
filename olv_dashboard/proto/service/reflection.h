// gRPC server reflection, version 1 ("grpc.reflection.v1.ServerReflection"),
// served from FileDescriptorSets: it lists the services they declare and
// hands out their files by name or by the symbols they declare.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "olv_dashboard/proto/status.h"
#include "olv_dashboard/proto/wire.h"
#include "olv_dashboard/transport/stream.h"

namespace olv_dashboard {

// The compiled reflection protocol itself, as a FileDescriptorSet.
std::span<const std::uint8_t> reflection_descriptor_set();

class ReflectionService final : public transport::Service,
                                public std::enable_shared_from_this<ReflectionService> {
 public:
  static constexpr std::string_view kName = "grpc.reflection.v1.ServerReflection";

  // Indexes the files of the given sets. Fails when a set does not decode.
  static std::expected<std::shared_ptr<ReflectionService>, std::string> build(
      const std::vector<std::span<const std::uint8_t>>& descriptor_sets);
  // The dashboard protocol and the reflection protocol.
  static std::expected<std::shared_ptr<ReflectionService>, std::string> build_default();

  std::string_view name() const override { return kName; }
  std::shared_ptr<transport::StreamHandler> call(transport::RequestHead head,
                                                 std::shared_ptr<transport::Responder> responder) override;

  // The encoded response to one encoded request, or the request's decode error.
  std::expected<Bytes, Status> answer(std::span<const std::uint8_t> request) const;

  const std::vector<std::string>& services() const { return services_; }

 private:
  struct File {
    std::string name;
    Bytes proto;  // the serialized FileDescriptorProto
    std::vector<std::string> dependencies;
  };

  bool add_file(Bytes proto);
  bool add_message(const std::string& scope, std::span<const std::uint8_t> proto, std::size_t file);
  bool add_enum(const std::string& scope, std::span<const std::uint8_t> proto, std::size_t file);
  bool add_service(const std::string& scope, std::span<const std::uint8_t> proto, std::size_t file);
  // The file and everything it depends on, each once.
  std::vector<const File*> with_dependencies(const File& file) const;

  std::vector<File> files_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::unordered_map<std::string, std::size_t> by_symbol_;
  std::unordered_set<std::string> message_types_;
  std::vector<std::string> services_;
};

}  // namespace olv_dashboard
