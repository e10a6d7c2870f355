#include "document-page-renderer/markdown_converters/dovrex/facade/styles.h"

#include <string>
#include <unordered_set>

namespace olv::dovrex {

std::vector<const oxml::CT_Style*> collect_style_chain(std::string_view style_id, const oxml::CT_Styles& styles) {
  StyleSheet sheet(styles);
  std::vector<const oxml::CT_Style*> chain;
  std::unordered_set<std::string_view> seen;
  std::optional<std::string_view> id = style_id;
  while (id && seen.insert(*id).second) {
    const oxml::CT_Style* style = sheet.find(*id);
    if (!style) break;
    chain.push_back(style);
    id = style->based_on ? std::optional<std::string_view>(*style->based_on) : std::nullopt;
  }
  return chain;
}

oxml::CT_PPr resolve_paragraph_properties(std::optional<std::string_view> style_id, const oxml::CT_Styles& styles) {
  return StyleSheet(styles).paragraph_properties(style_id);
}

oxml::CT_RPr resolve_run_properties(std::optional<std::string_view> paragraph_style_id,
                                    std::optional<std::string_view> run_style_id, const oxml::CT_Styles& styles) {
  return StyleSheet(styles).run_properties(paragraph_style_id, run_style_id);
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// For every style k, own(j) of each style j of k's chain merged from the root
// ancestor down to k: out[k] = own(root) ⊕ ... ⊕ own(k), where a ⊕ b lets b's
// set values win. The chains form a graph in which each style has at most one
// successor (its basedOn), so they are folded along each path once: a style
// off any cycle extends its successor's fold; the members of a cycle, whose
// chains are the cycle read from each member, are folded with running folds
// in both directions. `own(j)` is a pointer, null when style j sets nothing.
template <class T, class Own, class Merge>
std::vector<T> fold_chains(const std::vector<std::size_t>& next, Own own, Merge merge) {
  const std::size_t n = next.size();
  std::vector<T> out(n);
  enum : unsigned char { unvisited, on_path, done };
  std::vector<unsigned char> state(n, unvisited);
  std::vector<std::size_t> path;
  auto with_own = [&](T into, std::size_t j) {
    if (const T* o = own(j)) merge(into, *o);
    return into;
  };
  for (std::size_t start = 0; start < n; ++start) {
    if (state[start] != unvisited) continue;
    path.clear();
    std::size_t j = start;
    while (j != kNone && state[j] == unvisited) {
      state[j] = on_path;
      path.push_back(j);
      j = next[j];
    }
    std::size_t tail_end = path.size();
    if (j != kNone && state[j] == on_path) {
      // path[first..] is a cycle c0 -> c1 -> ... -> c(L-1) -> c0. The chain of
      // ci folds c(i-1), ..., c0, then c(L-1), ..., ci: a fold "before" of the
      // first run, prepending, and a fold "after" of the second, appending.
      std::size_t first = 0;
      while (path[first] != j) ++first;
      const std::size_t length = path.size() - first;
      auto c = [&](std::size_t i) { return path[first + i]; };
      std::vector<T> before(length);  // before[i]: c(i-1), ..., c0
      for (std::size_t i = 1; i < length; ++i) {
        before[i] = with_own(T{}, c(i - 1));
        merge(before[i], before[i - 1]);
      }
      T after;  // c(L-1), ..., ci
      for (std::size_t i = length; i-- > 0;) {
        after = with_own(std::move(after), c(i));
        out[c(i)] = before[i];
        merge(out[c(i)], after);
        state[c(i)] = done;
      }
      tail_end = first;
    }
    for (std::size_t k = tail_end; k-- > 0;) {
      const std::size_t s = path[k];
      out[s] = with_own(next[s] == kNone ? T{} : out[next[s]], s);
      state[s] = done;
    }
  }
  return out;
}

std::optional<int> heading_name_level(const oxml::CT_Style& style) {
  if (!style.name || style.name->size() != 9) return std::nullopt;
  std::string name = *style.name;
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (name.starts_with("heading ") && name[8] >= '1' && name[8] <= '9') return name[8] - '0';
  return std::nullopt;
}

}  // namespace

StyleSheet::StyleSheet(const oxml::CT_Styles& styles) : styles_(styles) {
  const auto& list = styles.styles;
  index_.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) index_.try_emplace(list[i].style_id, i);
  std::vector<std::size_t> next(list.size(), kNone);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].based_on) next[i] = index_of(*list[i].based_on).value_or(kNone);
  }

  auto chains_p = fold_chains<oxml::CT_PPr>(
      next, [&](std::size_t j) { return list[j].p_pr ? &*list[j].p_pr : nullptr; },
      [](oxml::CT_PPr& into, const oxml::CT_PPr& from) { into.merge_from(from); });
  if (styles.default_p_pr) defaults_only_ = *styles.default_p_pr;
  paragraph_.assign(list.size(), defaults_only_);
  for (std::size_t i = 0; i < list.size(); ++i) paragraph_[i].merge_from(chains_p[i]);

  run_ = fold_chains<oxml::CT_RPr>(
      next, [&](std::size_t j) { return list[j].r_pr ? &*list[j].r_pr : nullptr; },
      [](oxml::CT_RPr& into, const oxml::CT_RPr& from) { into.merge_from(from); });

  std::vector<std::optional<int>> own_heading(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) own_heading[i] = heading_name_level(list[i]);
  heading_ = fold_chains<std::optional<int>>(
      next, [&](std::size_t j) { return own_heading[j] ? &own_heading[j] : nullptr; },
      [](std::optional<int>& into, const std::optional<int>& from) {
        if (from) into = from;
      });

  if (const oxml::CT_Style* def = styles.default_paragraph_style()) default_paragraph_ = index_of(def->style_id);
  no_style_ = default_paragraph_ ? paragraph_[*default_paragraph_] : defaults_only_;
}

std::optional<std::size_t> StyleSheet::index_of(std::string_view style_id) const {
  auto it = index_.find(style_id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

const oxml::CT_Style* StyleSheet::find(std::string_view style_id) const {
  auto i = index_of(style_id);
  return i ? &styles_.styles[*i] : nullptr;
}

const oxml::CT_PPr& StyleSheet::paragraph_properties(std::optional<std::string_view> style_id) const {
  if (!style_id) return no_style_;
  auto i = index_of(*style_id);
  return i ? paragraph_[*i] : defaults_only_;
}

oxml::CT_RPr StyleSheet::run_properties(std::optional<std::string_view> paragraph_style_id,
                                        std::optional<std::string_view> run_style_id) const {
  oxml::CT_RPr out;
  if (styles_.default_r_pr) out.merge_from(*styles_.default_r_pr);
  if (paragraph_style_id) {
    out.merge_from(chain_run_properties(*paragraph_style_id));
  } else if (default_paragraph_) {
    out.merge_from(run_[*default_paragraph_]);
  }
  if (run_style_id) out.merge_from(chain_run_properties(*run_style_id));
  return out;
}

const oxml::CT_RPr& StyleSheet::chain_run_properties(std::string_view style_id) const {
  auto i = index_of(style_id);
  return i ? run_[*i] : empty_run_;
}

std::optional<int> StyleSheet::chain_heading_name(std::string_view style_id) const {
  auto i = index_of(style_id);
  return i ? heading_[*i] : std::nullopt;
}

}  // namespace olv::dovrex
