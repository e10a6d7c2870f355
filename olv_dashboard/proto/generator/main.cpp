// protoc plugin that writes the dashboard protocol's C++ types, codecs, text
// and JSON forms, operation table and embedded descriptor set.
//   protoc --plugin=protoc-gen-olv=<this> --olv_out=<dir> olv_dashboard.proto
#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "olv_dashboard/proto/generator/emit.h"

namespace {

namespace pb = google::protobuf;

bool write_file(pb::compiler::GeneratorContext* context, const std::string& name,
                const std::string& text) {
  std::unique_ptr<pb::io::ZeroCopyOutputStream> stream(context->Open(name));
  std::size_t done = 0;
  while (done < text.size()) {
    void* data;
    int size;
    if (!stream->Next(&data, &size)) return false;
    const std::size_t n = std::min(text.size() - done, static_cast<std::size_t>(size));
    std::memcpy(data, text.data() + done, n);
    done += n;
    if (n < static_cast<std::size_t>(size)) stream->BackUp(size - static_cast<int>(n));
  }
  return true;
}

class Generator : public pb::compiler::CodeGenerator {
 public:
  bool Generate(const pb::FileDescriptor* file, const std::string&,
                pb::compiler::GeneratorContext* context, std::string* error) const override {
    using namespace olv_dashboard::gen;
    Model model;
    if (!build_model(*file, model, *error)) return false;
    const std::pair<const char*, std::string> files[] = {
        {"messages.h", emit_messages_header(model)},
        {"messages_codec.cpp", emit_codec_source(model)},
        {"messages_text.cpp", emit_text_source(model)},
        {"messages_json.h", emit_json_header(model)},
        {"messages_json.cpp", emit_json_source(model)},
        {"operations.h", emit_operations_header(model)},
        {"descriptor_set.cpp", emit_descriptor_source(model)},
    };
    for (const auto& [name, text] : files) {
      if (!write_file(context, name, text)) {
        *error = std::string("cannot write ") + name;
        return false;
      }
    }
    return true;
  }

  uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};

}  // namespace

int main(int argc, char* argv[]) {
  Generator generator;
  return pb::compiler::PluginMain(argc, argv, &generator);
}
