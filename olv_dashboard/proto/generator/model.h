// The generator's own view of the protocol definition: just what the emitted
// C++ needs, taken from protoc's descriptors and checked for the few things
// the emitted code relies on (field kinds, names that are valid C++).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace google::protobuf {
class FileDescriptor;
}

namespace olv_dashboard::gen {

enum class Type { String, Bytes, Bool, U32, U64, Message };

enum class Label {
  Plain,     // implicit presence: default value is the same as not set
  Optional,  // explicit presence (proto3 optional)
  Message,   // singular message field: always has presence
  Repeated,  // list of strings or of messages
  Map,       // string keys, string or message values
};

enum class WireType { Varint = 0, LengthDelimited = 2 };

struct Field {
  std::string declared;  // name as declared (some are lowerCamel)
  std::string snake;     // C++ member name and the name in texts and error context
  std::string json;      // JSON key
  int number = 0;
  Label label = Label::Plain;
  Type type = Type::String;      // element type; for maps the value type
  std::string message;           // message type name when type == Message
  std::string entry_name;        // map entry message name (e.g. MetadataEntry)

  WireType wire_type() const;
  // The key bytes of this field as the encoder writes them.
  std::vector<std::uint8_t> key_bytes() const;
};

struct Message {
  std::string name;
  int index = 0;  // place in declaration order
  std::vector<Field> fields;
};

struct Operation {
  int index = 0;
  std::string name;
  std::string method;  // snake_case
  std::string request;
  std::string reply;
};

struct Model {
  std::string package;
  std::string service;
  std::vector<Message> messages;      // declaration order
  std::vector<int> definition_order;  // indices into messages, dependencies first
  std::vector<Operation> operations;
  std::string descriptor_set;  // serialized FileDescriptorSet with source info
};

// Builds the model or returns false with a reason in `error`.
bool build_model(const google::protobuf::FileDescriptor& file, Model& model, std::string& error);

std::string to_snake_case(const std::string& name);

}  // namespace olv_dashboard::gen
