#include "document-page-renderer/markdown_converters/dovrex/facade/styles.h"

#include <algorithm>
#include <string>

namespace olv::dovrex {

std::vector<const oxml::CT_Style*> collect_style_chain(std::string_view style_id, const oxml::CT_Styles& styles) {
  std::vector<const oxml::CT_Style*> chain;
  std::vector<std::string_view> seen;
  std::optional<std::string_view> id = style_id;
  while (id) {
    if (std::find(seen.begin(), seen.end(), *id) != seen.end()) break;
    seen.push_back(*id);
    const oxml::CT_Style* style = styles.get_by_id(*id);
    if (!style) break;
    chain.push_back(style);
    id = style->based_on ? std::optional<std::string_view>(*style->based_on) : std::nullopt;
  }
  return chain;
}

namespace {

std::vector<const oxml::CT_Style*> paragraph_chain(std::optional<std::string_view> style_id, const oxml::CT_Styles& styles) {
  if (style_id) return collect_style_chain(*style_id, styles);
  if (const auto* def = styles.default_paragraph_style()) return collect_style_chain(def->style_id, styles);
  return {};
}

}  // namespace

oxml::CT_PPr resolve_paragraph_properties(std::optional<std::string_view> style_id, const oxml::CT_Styles& styles) {
  oxml::CT_PPr out;
  if (styles.default_p_pr) out.merge_from(*styles.default_p_pr);
  const auto chain = paragraph_chain(style_id, styles);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->p_pr) out.merge_from(*(*it)->p_pr);
  }
  return out;
}

oxml::CT_RPr resolve_run_properties(std::optional<std::string_view> paragraph_style_id,
                                    std::optional<std::string_view> run_style_id, const oxml::CT_Styles& styles) {
  oxml::CT_RPr out;
  if (styles.default_r_pr) out.merge_from(*styles.default_r_pr);
  const auto chain = paragraph_chain(paragraph_style_id, styles);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->r_pr) out.merge_from(*(*it)->r_pr);
  }
  if (run_style_id) {
    const auto run_chain = collect_style_chain(*run_style_id, styles);
    for (auto it = run_chain.rbegin(); it != run_chain.rend(); ++it) {
      if ((*it)->r_pr) out.merge_from(*(*it)->r_pr);
    }
  }
  return out;
}

}  // namespace olv::dovrex
