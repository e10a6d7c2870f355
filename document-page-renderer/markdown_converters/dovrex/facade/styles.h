#pragma once

// Effective paragraph and run properties from the style sheet.

#include <optional>
#include <string_view>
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

}  // namespace olv::dovrex
