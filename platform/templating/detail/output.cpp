/*
 * Rewrites a parsed Jinja program in place so that its output tags print what Jinja would print.
 * prepare_output runs a Preparer over the tree, which swaps escape and safe filters for nodes of
 * its own, wraps output expressions in OutputNode and, under autoescape, turns template text into
 * SafeTextNode. At render time these nodes run their operand, convert the value to text parts and
 * read the input mark on a part as "already safe". That mark is what keeps text from being escaped
 * twice.
 */
#include "platform/templating/detail/output.h"

#include <memory>
#include <utility>

namespace olv::templating::detail {
namespace {

using jinja::statement_ptr;

// The text {{ }} writes for a value, as Jinja (Python's str()) writes it. The
// engine itself would drop None, mappings and lists of mappings, and cut
// floats to six decimals.
jinja::string output_text(jinja::context& ctx, const jinja::value& value) {
  // Strings go first and keep their parts, since the marks on the parts decide later what gets
  // escaped.
  if (jinja::is_val<jinja::value_string>(value)) return value->val_str;
  if (value->is_undefined()) return {};
  if (value->is_none()) return jinja::string("None");
  // At six decimals 1e-7 would become 0.000000, so floats go through the engine's own string
  // filter.
  if (jinja::is_val<jinja::value_float>(value)) {
    return jinja::apply_filter_by_name(ctx, "string", value, jinja::func_args(ctx))->as_string();
  }
  if (jinja::is_val<jinja::value_int>(value) || jinja::is_val<jinja::value_bool>(value) ||
      jinja::is_val<jinja::value_array>(value) || jinja::is_val<jinja::value_object>(value)) {
    // Rebuilding the string from plain text drops any marks, so under autoescape a printed list is
    // escaped as a whole, even if it holds safe strings.
    return jinja::string(value->as_string().str());
  }
  return jinja::runtime::gather_string_parts(value)->val_str;
}

// A marked (safe) part stays as it is; every other part is escaped and marked.
jinja::string escape_unmarked(jinja::string text) {
  // With x = "<b>", ('<br>'|safe) ~ x has a marked part "<br>" and an unmarked "<b>", and gives
  // "<br>&lt;b&gt;". Marking each escaped part makes a second pass leave it alone, so x|e under
  // autoescape does not become "&amp;lt;".
  for (auto& part : text.parts) {
    if (part.is_input) continue;
    part.val = escape_html(part.val);
    part.is_input = true;
  }
  return text;
}

jinja::string marked(jinja::string text) {
  text.mark_input();
  return text;
}

// {{ expression }}
struct OutputNode final : jinja::expression {
  statement_ptr inner;
  bool autoescape;
  OutputNode(statement_ptr node, bool escape) : inner(std::move(node)), autoescape(escape) {
    // Read from inner, because node is already empty after the move above.
    pos = inner->pos;
  }
  std::string type() const override { return "Output"; }
  jinja::value execute_impl(jinja::context& ctx) const override {
    jinja::string text = output_text(ctx, inner->execute(ctx));
    return jinja::mk_val<jinja::value_string>(autoescape ? escape_unmarked(std::move(text)) : text);
  }
};

// operand|escape, operand|e
struct EscapeNode final : jinja::expression {
  statement_ptr operand;
  explicit EscapeNode(statement_ptr node, std::size_t at) : operand(std::move(node)) { pos = at; }
  // Reports the type of the filter node it replaces.
  std::string type() const override { return "FilterExpression"; }
  jinja::value execute_impl(jinja::context& ctx) const override {
    return jinja::mk_val<jinja::value_string>(escape_unmarked(output_text(ctx, operand->execute(ctx))));
  }
};

// operand|safe
struct SafeNode final : jinja::expression {
  statement_ptr operand;
  explicit SafeNode(statement_ptr node, std::size_t at) : operand(std::move(node)) { pos = at; }
  std::string type() const override { return "FilterExpression"; }
  jinja::value execute_impl(jinja::context& ctx) const override {
    return jinja::mk_val<jinja::value_string>(marked(output_text(ctx, operand->execute(ctx))));
  }
};

// Template text under autoescape: written as it is, and safe wherever it goes
// (macro results, {% set %} blocks, filter blocks).
struct SafeTextNode final : jinja::expression {
  std::string text;
  SafeTextNode(std::string value, std::size_t at) : text(std::move(value)) { pos = at; }
  std::string type() const override { return "Text"; }
  jinja::value execute_impl(jinja::context&) const override {
    // The true marks the text, so a {% set %} block printed later by an OutputNode keeps its tags.
    return jinja::mk_val<jinja::value_string>(jinja::string(text, true));
  }
};

// Looks at a node as a T without taking ownership; gives null when the node is of another type or
// is empty.
template <class T>
T* as(const statement_ptr& node) {
  return dynamic_cast<T*>(node.get());
}

// The name of a filter written as `name` or `name()`.
std::string filter_name(const statement_ptr& filter) {
  if (auto* id = as<jinja::identifier>(filter)) return id->val;
  // A filter called with arguments yields the empty name, which matches none of the filters
  // replaced in expression().
  if (auto* call = as<jinja::call_expression>(filter); call && call->args.empty()) {
    if (auto* id = as<jinja::identifier>(call->callee)) return id->val;
  }
  return {};
}

// Walks the tree recursively and replaces nodes through references to their owning pointers.
// body() handles lists whose items are written out, while expression() handles nodes whose value
// is used by something else and so must not be wrapped for output.
class Preparer {
 public:
  Preparer(const std::set<std::size_t>& text_positions, bool autoescape)
      : text_positions_(text_positions), autoescape_(autoescape) {}

  void body(jinja::statements& list) {
    for (auto& item : list) {
      // Template text and a quoted literal in {{ 'a' }} are the same node type, so the position
      // decides. The literal's position is not in the set and it takes the next branch.
      if (auto* text = as<jinja::string_literal>(item); text && text_positions_.contains(text->pos)) {
        if (autoescape_) item = std::make_unique<SafeTextNode>(text->val, text->pos);
      } else if (as<jinja::expression>(item)) {
        // The inside must be rewritten before wrapping: expression() has no branch for OutputNode
        // and would not look into it for filters.
        expression(item);
        item = std::make_unique<OutputNode>(std::move(item), autoescape_);
      } else {
        statement(item);
      }
    }
  }

 private:
  // Sends nested bodies back through body() and conditions, iterables and arguments through
  // expression(). A node of any other type stays as it is.
  void statement(statement_ptr& node) {
    if (auto* n = as<jinja::if_statement>(node)) {
      expression(n->test);
      body(n->body);
      body(n->alternate);
    } else if (auto* n = as<jinja::for_statement>(node)) {
      expression(n->iterable);
      body(n->body);
      body(n->default_block);
    } else if (auto* n = as<jinja::set_statement>(node)) {
      expression(n->val);
      body(n->body);
    } else if (auto* n = as<jinja::macro_statement>(node)) {
      expressions(n->args);
      body(n->body);
    } else if (auto* n = as<jinja::call_statement>(node)) {
      expression(n->call);
      expressions(n->caller_args);
      body(n->body);
    } else if (auto* n = as<jinja::filter_statement>(node)) {
      expression(n->filter);
      body(n->body);
    }
  }

  void expressions(jinja::statements& list) {
    for (auto& item : list) expression(item);
  }

  void expression(statement_ptr& node) {
    // Optional children, such as the bounds left out of a slice, are null.
    if (!node) return;
    if (auto* n = as<jinja::member_expression>(node)) {
      expression(n->object);
      expression(n->property);
    } else if (auto* n = as<jinja::call_expression>(node)) {
      expression(n->callee);
      expressions(n->args);
    } else if (auto* n = as<jinja::array_literal>(node)) {
      expressions(n->val);
    } else if (auto* n = as<jinja::tuple_literal>(node)) {
      expressions(n->val);
    } else if (auto* n = as<jinja::object_literal>(node)) {
      for (auto& [key, value] : n->val) {
        expression(key);
        expression(value);
      }
    } else if (auto* n = as<jinja::binary_expression>(node)) {
      expression(n->left);
      expression(n->right);
    } else if (auto* n = as<jinja::select_expression>(node)) {
      expression(n->lhs);
      expression(n->test);
    } else if (auto* n = as<jinja::test_expression>(node)) {
      expression(n->operand);
      expression(n->test);
    } else if (auto* n = as<jinja::unary_expression>(node)) {
      expression(n->argument);
    } else if (auto* n = as<jinja::slice_expression>(node)) {
      expression(n->start_expr);
      expression(n->stop_expr);
      expression(n->step_expr);
    } else if (auto* n = as<jinja::keyword_argument_expression>(node)) {
      expression(n->val);
    } else if (auto* n = as<jinja::spread_expression>(node)) {
      expression(n->argument);
    } else if (auto* n = as<jinja::ternary_expression>(node)) {
      expression(n->condition);
      expression(n->true_expr);
      expression(n->false_expr);
    } else if (auto* n = as<jinja::filter_expression>(node)) {
      // The operand goes first, so filters deeper in a chain are already replaced when it moves
      // into the new node. For x|safe|upper|e, SafeNode is made first and EscapeNode last, around
      // the upper filter.
      expression(n->operand);
      expression(n->filter);
      // The engine has no escape filter and its safe filter keeps no mark.
      const std::string name = filter_name(n->filter);
      if (name == "escape" || name == "e") {
        // The assignment destroys the filter node that n points to, so n must not be used after
        // it. The name stays valid because it is a copy.
        node = std::make_unique<EscapeNode>(std::move(n->operand), n->pos);
      } else if (name == "safe") {
        node = std::make_unique<SafeNode>(std::move(n->operand), n->pos);
      }
    }
  }

  // Held by reference: the caller's set must outlive the walk.
  const std::set<std::size_t>& text_positions_;
  bool autoescape_;
};

}  // namespace

// Looks at each input byte once, so the "&" of an entity it has just written is not escaped again:
// "a<b & c" gives "a&lt;b &amp; c". Bytes of multi-byte UTF-8 characters match no case and pass
// through.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Run this once per program. OutputNode is itself an expression, so a second run would wrap it
// again.
void prepare_output(jinja::program& program, const std::set<std::size_t>& text_positions,
                    bool autoescape) {
  Preparer(text_positions, autoescape).body(program.body);
}

}  // namespace olv::templating::detail
