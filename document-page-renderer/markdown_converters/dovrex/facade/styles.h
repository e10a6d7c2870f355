#pragma once

// Effective paragraph and run properties from the style sheet.

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document-page-renderer/markdown_converters/dovrex/oxml/model.h"

namespace olv::dovrex {

// The style with `style_id`, then the style its basedOn names, and so on;
// stops at an unknown id, a style without basedOn, or an id already visited.
std::vector<const oxml::CT_Style*> collect_style_chain(std::string_view style_id, const oxml::CT_Styles& styles);

// Document defaults, then the style chain from its root ancestor down to the
// style (the default paragraph style's chain without a style id).
oxml::CT_PPr resolve_paragraph_properties(std::optional<std::string_view> style_id, const oxml::CT_Styles& styles);

// Document defaults, the paragraph style's chain (or the default paragraph
// style's), then the run style's chain, each from the root ancestor down.
oxml::CT_RPr resolve_run_properties(std::optional<std::string_view> paragraph_style_id,
                                    std::optional<std::string_view> run_style_id, const oxml::CT_Styles& styles);

// A style sheet indexed once, with every style's chain folded once, so that
// resolving a paragraph or a run costs the same whatever the depth of its
// chain: the functions above, for callers that resolve many paragraphs. It
// reads `styles`, which must outlive it.
class StyleSheet {
 public:
  explicit StyleSheet(const oxml::CT_Styles& styles);

  // The first style with that id, or nothing.
  const oxml::CT_Style* find(std::string_view style_id) const;

  // As resolve_paragraph_properties and resolve_run_properties.
  const oxml::CT_PPr& paragraph_properties(std::optional<std::string_view> style_id) const;
  oxml::CT_RPr run_properties(std::optional<std::string_view> paragraph_style_id,
                              std::optional<std::string_view> run_style_id) const;

  // The run properties of the style's chain alone (no document defaults);
  // empty for an unknown id.
  const oxml::CT_RPr& chain_run_properties(std::string_view style_id) const;

  // N of the style nearest in the chain whose name reads "heading N" (N 1 to
  // 9, the name in any case); nothing when no style of the chain is so named.
  std::optional<int> chain_heading_name(std::string_view style_id) const;

 private:
  std::optional<std::size_t> index_of(std::string_view style_id) const;

  const oxml::CT_Styles& styles_;
  std::unordered_map<std::string_view, std::size_t> index_;  // id -> first style with it
  // Per style: its chain folded from the root ancestor down.
  std::vector<oxml::CT_PPr> paragraph_;  // with the document defaults below
  std::vector<oxml::CT_RPr> run_;        // without them
  std::vector<std::optional<int>> heading_;
  oxml::CT_PPr defaults_only_;  // for a style id that names no style
  oxml::CT_PPr no_style_;       // the default paragraph style's chain
  std::optional<std::size_t> default_paragraph_;
  oxml::CT_RPr empty_run_;
};

}  // namespace olv::dovrex
