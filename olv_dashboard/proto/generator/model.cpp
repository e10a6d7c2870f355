/*
 * Turns protoc's descriptor of one definition file into the plain model that C++ is generated
 * from, refusing whatever the emitted code has no form for. build_model copies and checks the
 * messages field by field, orders them so that held messages come first, then adds the service's
 * operations and the serialized definition. Each check that fails returns at once with a reason in
 * `error`, by which time the model is partly filled, so it may be used only after a result of
 * true.
 */
#include "olv_dashboard/proto/generator/model.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>

namespace olv_dashboard::gen {
namespace pb = google::protobuf;

namespace {

// Names that the emitted structs or the runtime already use.
const std::set<std::string> kReservedMembers = {
    "encode", "decode", "encoded_len", "write_fields", "kName"};
const std::set<std::string> kReservedTypes = {
    "Bytes", "DecodeError", "EncodeError", "Status", "ReplyBody", "Operation", "Op", "wire"};
// Matched against the snake_case form of a field name, so a field declared `Class` is refused as
// well: it would become `class`.
const std::set<std::string> kCppKeywords = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq"};

// Translates a protoc field type and ignores whether the field is repeated or optional, which
// build_model handles. Signed integers, floating point, enums and groups give false and leave
// `out` as it was.
bool scalar_type(const pb::FieldDescriptor& f, Type& out) {
  switch (f.type()) {
    case pb::FieldDescriptor::TYPE_STRING: out = Type::String; return true;
    case pb::FieldDescriptor::TYPE_BYTES: out = Type::Bytes; return true;
    case pb::FieldDescriptor::TYPE_BOOL: out = Type::Bool; return true;
    case pb::FieldDescriptor::TYPE_UINT32: out = Type::U32; return true;
    case pb::FieldDescriptor::TYPE_UINT64: out = Type::U64; return true;
    case pb::FieldDescriptor::TYPE_MESSAGE: out = Type::Message; return true;
    default: return false;
  }
}

}  // namespace

std::string to_snake_case(const std::string& name) {
  // An underscore goes before an upper-case letter that starts a word: one that
  // follows a lower-case letter or digit, or that ends a run of capitals and is
  // followed by a lower-case letter ("extraSettingsJSON" -> extra_settings_json).
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The character functions take an unsigned char value or EOF; a negative char passed directly
    // would be undefined behaviour.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c)) {
      if (i > 0) {
        const unsigned char prev = static_cast<unsigned char>(name[i - 1]);
        const bool next_lower =
            i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
        // "JSONValue" gives json_value: S, O and N follow a capital but no lower-case letter comes
        // next, while V has the `a` after it. In "Foo_Bar" the B follows an underscore, so no
        // second one is added.
        if (std::islower(prev) || std::isdigit(prev) || (std::isupper(prev) && next_lower))
          out += '_';
      }
      out += static_cast<char>(std::tolower(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

WireType Field::wire_type() const {
  // The label decides before the type, because each list element, map entry and held message is
  // written with a length in front. Only Plain and Optional fields reach the switch on the type.
  if (label == Label::Repeated || label == Label::Map || label == Label::Message) {
    return WireType::LengthDelimited;
  }
  switch (type) {
    case Type::Bool:
    case Type::U32:
    case Type::U64: return WireType::Varint;
    default: return WireType::LengthDelimited;
  }
}

std::vector<std::uint8_t> Field::key_bytes() const {
  // Field 1 as a string gives (1 << 3) | 2 = 10, the single byte 0x0A. Field 16 as a bool gives
  // 128, which no longer fits in seven bits and becomes 0x80 0x01. The bit 0x80 marks that another
  // byte follows.
  std::uint64_t key = (static_cast<std::uint64_t>(number) << 3) | static_cast<int>(wire_type());
  std::vector<std::uint8_t> out;
  while (key >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(key | 0x80));
    key >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(key));
  return out;
}

// The model must come in empty: messages and operations are appended, while definition_order and
// index_of hold positions counted from the file's first message.
bool build_model(const pb::FileDescriptor& file, Model& model, std::string& error) {
  model.package = file.package();
  // Exactly one service is required here, which lets service(0) be read further down without
  // another check.
  if (file.enum_type_count() != 0 || file.extension_count() != 0 || file.service_count() != 1) {
    error = "expected one service and no enums or extensions";
    return false;
  }
  std::map<std::string, int> index_of;
  for (int i = 0; i < file.message_type_count(); ++i) {
    // The position in the file is also the index in model.messages, since the loop below appends
    // one entry per message or gives up.
    index_of[file.message_type(i)->name()] = i;
  }

  for (int i = 0; i < file.message_type_count(); ++i) {
    const pb::Descriptor& d = *file.message_type(i);
    // Nested enums are refused here, but nested messages are not, because protoc represents each
    // map field by a nested entry message.
    if (kReservedTypes.count(d.name()) || d.enum_type_count() || d.extension_count()) {
      error = "message " + d.name() + " cannot be generated";
      return false;
    }
    Message msg;
    msg.name = d.name();
    msg.index = i;
    for (int j = 0; j < d.field_count(); ++j) {
      const pb::FieldDescriptor& f = *d.field(j);
      Field field;
      field.declared = f.name();
      field.snake = to_snake_case(f.name());
      field.json = f.json_name();
      field.number = f.number();
      if (kCppKeywords.count(field.snake) || kReservedMembers.count(field.snake)) {
        error = "field " + d.name() + "." + f.name() + " cannot be a C++ member name";
        return false;
      }
      // protoc puts every proto3 `optional` field into a synthetic oneof of its own, so a
      // containing oneof alone does not mean that the definition declared one.
      if (f.containing_oneof() != nullptr && !f.has_optional_keyword()) {
        error = "oneof fields are not supported: " + d.name() + "." + f.name();
        return false;
      }
      // Maps must be picked out first: to protoc a map is a repeated field of entry messages and
      // would otherwise be taken for a list.
      if (f.is_map()) {
        const pb::Descriptor& entry = *f.message_type();
        const pb::FieldDescriptor& key = *entry.map_key();
        const pb::FieldDescriptor& value = *entry.map_value();
        // The order of the conditions matters: scalar_type sets field.type, which the last
        // condition then reads.
        if (key.type() != pb::FieldDescriptor::TYPE_STRING || !scalar_type(value, field.type) ||
            (field.type != Type::String && field.type != Type::Message)) {
          error = "map " + d.name() + "." + f.name() + " must map strings to strings or messages";
          return false;
        }
        field.label = Label::Map;
        field.entry_name = entry.name();
        if (field.type == Type::Message) field.message = value.message_type()->name();
      } else {
        if (!scalar_type(f, field.type)) {
          error = "unsupported type of " + d.name() + "." + f.name();
          return false;
        }
        if (field.type == Type::Message) {
          field.message = f.message_type()->name();
          // The model keeps only the simple name, and index_of knows only the top-level messages
          // of this file, so other messages could not be looked up by visit.
          if (f.message_type()->file() != &file || f.message_type()->containing_type()) {
            error = "field " + d.name() + "." + f.name() + " must hold a top-level message";
            return false;
          }
        }
        // Repeated is tested before Message because a list of messages has the type Message too. A
        // single message field gets the label Message even with the `optional` keyword, as it has
        // presence anyway.
        if (f.is_repeated()) {
          if (field.type != Type::String && field.type != Type::Message) {
            error = "repeated " + d.name() + "." + f.name() + " must hold strings or messages";
            return false;
          }
          field.label = Label::Repeated;
        } else if (field.type == Type::Message) {
          field.label = Label::Message;
        } else if (f.has_optional_keyword()) {
          field.label = Label::Optional;
        } else {
          field.label = Label::Plain;
        }
        if (field.label == Label::Optional && field.type == Type::Bytes) {
          error = "optional bytes are not supported: " + d.name() + "." + f.name();
          return false;
        }
      }
      msg.fields.push_back(std::move(field));
    }
    // The writer emits fields in declaration order, which must therefore be
    // ascending field-number order.
    for (std::size_t j = 1; j < msg.fields.size(); ++j) {
      if (msg.fields[j].number <= msg.fields[j - 1].number) {
        error = "fields of " + d.name() + " must be declared in ascending number order";
        return false;
      }
    }
    model.messages.push_back(std::move(msg));
  }

  // C++ needs a held message defined before its holder: depth-first over the
  // dependencies, visiting in declaration order.
  std::vector<int> state(model.messages.size(), 0);
  // State 0 is not yet visited, 1 is on the current path and 2 is finished. Meeting a 1 means that
  // a message holds itself, directly or through others; lists and maps of messages count as
  // holding. If message 0 holds 1 and 1 holds 2, the order becomes 2, 1, 0. The std::function lets
  // the lambda call itself by name.
  std::function<bool(int)> visit = [&](int i) {
    if (state[i] == 2) return true;
    if (state[i] == 1) {
      error = "messages may not contain themselves: " + model.messages[i].name;
      return false;
    }
    state[i] = 1;
    for (const Field& f : model.messages[i].fields) {
      if (f.type == Type::Message && !visit(index_of.at(f.message))) return false;
    }
    state[i] = 2;
    // Appended only after everything it holds has been appended, which is what puts dependencies
    // first.
    model.definition_order.push_back(i);
    return true;
  };
  // Every message serves as a starting point, so those that no other message holds are included;
  // finished ones return at once.
  for (std::size_t i = 0; i < model.messages.size(); ++i) {
    if (!visit(static_cast<int>(i))) return false;
  }

  const pb::ServiceDescriptor& service = *file.service(0);
  model.service = service.full_name();
  for (int k = 0; k < service.method_count(); ++k) {
    const pb::MethodDescriptor& m = *service.method(k);
    // Request and reply types are stored by simple name, which is only meaningful within this
    // file.
    if (m.client_streaming() || m.server_streaming() || m.input_type()->file() != &file ||
        m.output_type()->file() != &file) {
      error = "operation " + m.name() + " must be unary over messages of this file";
      return false;
    }
    // The index follows declaration order, and RegisterUser, for example, gets the method name
    // register_user.
    model.operations.push_back(Operation{k, m.name(), to_snake_case(m.name()),
                                         m.input_type()->name(), m.output_type()->name()});
  }

  // The compiled definition as protoc writes it with --include_source_info.
  pb::FileDescriptorSet set;
  pb::FileDescriptorProto* proto = set.add_file();
  // CopyTo leaves out the JSON names and the source info, so each needs its own call.
  // CopyJsonNameTo fills in entries that CopyTo has created and has to come after it.
  file.CopyTo(proto);
  file.CopyJsonNameTo(proto);
  file.CopySourceCodeInfoTo(proto);
  if (!set.SerializeToString(&model.descriptor_set)) {
    error = "cannot serialize the descriptor set";
    return false;
  }
  return true;
}

}  // namespace olv_dashboard::gen
