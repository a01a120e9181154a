// The header of a VCD recording: its declarations up to $enddefinitions, and the line's
// variable chosen among them.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "lines/vcd/vcd_reader.h"
#include "lines/vcd/vcd_timescale.h"

namespace lines::vcd {
namespace {

// Limits of a header, far beyond what any design needs, so that a damaged or hostile file
// costs a line of error instead of the memory it asks for.
constexpr std::size_t kMaxNameBytes = 4096;
constexpr std::size_t kMaxScopeDepth = 1024;
// A converter's note on the first line, before the header ("META samplerate: 1000000").
constexpr std::size_t kMaxFirstLineBytes = 4096;

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

bool is_bit_type(std::string_view type) {
  return type != "real" && type != "realtime" && type != "real_parameter" && type != "event" &&
         type != "string";
}

}  // namespace

bool VcdSource::header_token(Token& token) {
  if (read(token)) return true;
  if (m_failed) return false;
  return fail(m_last_line, "truncated header");
}

bool VcdSource::words_to_end(std::vector<std::string>* words) {
  Token token;
  for (;;) {
    if (!header_token(token)) return false;
    if (token.text == "$end") return true;
    if (words != nullptr) words->emplace_back(token.text);
  }
}

bool VcdSource::parse_timescale(const std::vector<std::string>& words, std::uint64_t line) {
  std::string text;
  std::string spaced;
  for (const std::string& word : words) {
    text += word;
    spaced += (spaced.empty() ? "" : " ") + word;
  }
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string number = text.substr(0, digits);
  const std::string unit = text.substr(digits);
  const std::uint64_t multiplier = number == "1"     ? 1
                                   : number == "10"  ? 10
                                   : number == "100" ? 100
                                                     : 0;
  for (const auto& [name, per_second] : kVcdUnits) {
    if (multiplier != 0 && unit == name) {
      m_base = TimeBase{multiplier, per_second};
      m_have_timescale = true;
      return true;
    }
  }
  std::string units;
  for (std::size_t i = 0; i < std::size(kVcdUnits); ++i) {
    if (i != 0) units += i + 1 == std::size(kVcdUnits) ? " or " : ", ";
    units += kVcdUnits[i].first;
  }
  return fail(line, "bad timescale '" + shown(spaced, 64) + "' (a VCD's is 1, 10 or 100 of " +
                        units + ", as '$timescale 1 us $end')");
}

bool VcdSource::parse_scope(const std::vector<std::string>& words, std::uint64_t line) {
  if (m_open_scopes.size() == kMaxScopeDepth) {
    return fail(line, "scopes nested more than " + std::to_string(kMaxScopeDepth) + " deep");
  }
  Scope scope;
  if (!words.empty()) scope.name = words.back();
  if (scope.name.size() > kMaxNameBytes) {
    return fail(line, "scope name longer than " + std::to_string(kMaxNameBytes) + " bytes");
  }
  if (!m_open_scopes.empty()) {
    scope.parent = m_open_scopes.back();
    scope.depth = m_scopes[scope.parent].depth + 1;
  }
  m_open_scopes.push_back(static_cast<std::uint32_t>(m_scopes.size()));
  m_scopes.push_back(std::move(scope));
  return true;
}

bool VcdSource::parse_var(const std::vector<std::string>& words, std::uint64_t line) {
  if (words.size() < 4) return fail(line, "bad $var");
  const std::string& width = words[1];
  if (width.empty() || width.size() > 9 ||
      !std::all_of(width.begin(), width.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail(line, "bad $var width '" + shown(width) + "'");
  }
  if (words[2].size() > kMaxNameBytes || words[3].size() > kMaxNameBytes) {
    return fail(line, "$var name longer than " + std::to_string(kMaxNameBytes) + " bytes");
  }
  Variable variable;
  variable.one_bit = std::stoull(width) == 1 && is_bit_type(words[0]);
  variable.id = words[2];
  variable.name = words[3].substr(0, words[3].find('['));
  if (!m_open_scopes.empty()) variable.scope = m_open_scopes.back();
  m_variables.push_back(std::move(variable));
  return true;
}

bool VcdSource::read_header(const std::string& signal, bool named) {
  if (!m_tokens.start(m_name)) return fail_tokens();
  Token token;
  bool first = true;
  for (;;) {
    if (!header_token(token)) return false;
    std::string_view word = token.text;
    const std::uint64_t line = token.line;
    std::vector<std::string> words;
    // A UTF-8 byte-order mark, as some editors write, before the first keyword.
    if (first && line == 1 && word.starts_with(kByteOrderMark)) {
      word.remove_prefix(kByteOrderMark.size());
      if (word.empty()) continue;
    }
    if (first && line == 1 && word[0] != '$') {
      // A converter's line of its own before the header. (Skipping it reads on through the
      // buffer that holds the word.)
      first = false;
      const std::string first_word = shown(word);
      if (m_tokens.skip_line(kMaxFirstLineBytes)) continue;
      if (m_failed || !m_tokens.fault().empty()) return fail_tokens();
      return fail(line, "unexpected '" + first_word + "' in the header");
    }
    first = false;
    if (word == "$enddefinitions") {
      if (!words_to_end(nullptr)) return false;
      return choose(signal, named);
    } else if (word == "$timescale") {
      if (!words_to_end(&words) || !parse_timescale(words, line)) return false;
    } else if (word == "$scope") {
      if (!words_to_end(&words) || !parse_scope(words, line)) return false;
    } else if (word == "$upscope") {
      if (!words_to_end(nullptr)) return false;
      if (!m_open_scopes.empty()) m_open_scopes.pop_back();
    } else if (word == "$var") {
      if (!words_to_end(&words) || !parse_var(words, line)) return false;
    } else if (word[0] == '$' && word != "$end") {
      // $date, $version, $comment and the like.
      if (!words_to_end(nullptr)) return false;
    } else {
      return fail(line, "unexpected '" + shown(word) + "' in the header");
    }
  }
}

std::string VcdSource::path_of(const Variable& variable, std::size_t limit) const {
  std::vector<std::uint32_t> scopes;
  for (std::uint32_t at = variable.scope; at != kTopLevel; at = m_scopes[at].parent) {
    scopes.push_back(at);
  }
  std::string path;
  for (auto at = scopes.rbegin(); at != scopes.rend() && path.size() <= limit; ++at) {
    path += m_scopes[*at].name;
    path += '.';
  }
  if (path.size() <= limit) path += variable.name;
  return path;
}

std::uint64_t VcdSource::depth_of(const Variable& variable) const {
  const std::uint64_t scopes = variable.scope == kTopLevel ? 0 : m_scopes[variable.scope].depth;
  return scopes +
         static_cast<std::uint64_t>(std::count(variable.name.begin(), variable.name.end(), '.'));
}

bool VcdSource::names(const Variable& variable, std::string_view signal) const {
  // Matched from the path's end, part by part: the name, then each scope's name upwards,
  // with a '.' between them (never the whole path built: a hostile one may be megabytes).
  std::string_view rest = signal;
  std::uint32_t scope = variable.scope;
  std::string_view part = variable.name;
  for (;;) {
    if (rest.size() < part.size()) {
      // It ends inside a part: at one of a dotted name's dots.
      return part.ends_with(rest) && part[part.size() - rest.size() - 1] == '.';
    }
    if (!rest.ends_with(part)) return false;
    rest.remove_suffix(part.size());
    if (rest.empty()) return true;  // at the path's start or at a '.'
    if (scope == kTopLevel || !rest.ends_with('.')) return false;
    rest.remove_suffix(1);
    if (rest.empty()) return false;
    part = m_scopes[scope].name;
    scope = m_scopes[scope].parent;
  }
}

bool VcdSource::choose_named(const std::string& signal, const Variable*& chosen) {
  // A trailing run of whole components of its path: its name, the last parts of a dotted
  // name (a flattened hierarchy's), its scopes' names before it (tb.hs.txd under Verilator's
  // TOP), up to its whole path.
  std::vector<const Variable*> candidates;
  for (const Variable& variable : m_variables) {
    if (names(variable, signal)) candidates.push_back(&variable);
  }
  if (candidates.empty()) {
    std::vector<std::string> paths;
    std::size_t count = 0;
    for (const Variable& variable : m_variables) {
      if (!variable.one_bit) continue;
      if (++count <= kListed) paths.push_back(path_of(variable));
    }
    return fail("no signal named " + shown_path(signal) +
                (count == 0 ? "" : " (its 1-bit signals: " + listed(paths, count) + ")"));
  }
  // Of a name that a 1-bit signal and another have, the 1-bit one.
  if (std::any_of(candidates.begin(), candidates.end(),
                  [](const Variable* v) { return v->one_bit; })) {
    std::erase_if(candidates, [](const Variable* v) { return !v->one_bit; });
  }
  // The top-most; one signal may show in several scopes under one identifier.
  std::uint64_t top = UINT64_MAX;
  for (const Variable* variable : candidates) top = std::min(top, depth_of(*variable));
  chosen = *std::find_if(candidates.begin(), candidates.end(),
                         [&](const Variable* v) { return depth_of(*v) == top; });
  std::vector<std::string> level;  // the candidates at the top-most depth
  std::vector<std::string> deeper;
  std::size_t level_count = 0;
  std::size_t deeper_count = 0;
  std::vector<std::string_view> ids;
  for (const Variable* variable : candidates) {
    // The chosen signal where it shows again, deeper or not, is no other signal.
    if (variable != chosen && variable->id == chosen->id) continue;
    if (std::find(ids.begin(), ids.end(), variable->id) != ids.end()) continue;
    const bool top_most = depth_of(*variable) == top;
    ids.push_back(variable->id);
    std::vector<std::string>& list = top_most ? level : deeper;
    std::size_t& count = top_most ? level_count : deeper_count;
    if (++count <= kListed) list.push_back(path_of(*variable));
  }
  if (level_count > 1) {
    return fail("more than one signal named " + shown_path(signal) +
                " at the same depth: " + listed(level, level_count));
  }
  if (!chosen->one_bit) return fail("signal " + shown_path(signal) + " is not a 1-bit signal");
  if (deeper_count > 0) {
    m_notices.push_back(m_name + ": " + shown_path(signal) + " names more than one signal: " +
                        "the line is the top-most, " + shown_path(path_of(*chosen)) + " (not " +
                        listed(deeper, deeper_count) + ")");
  }
  return true;
}

bool VcdSource::choose(const std::string& signal, bool named) {
  if (!m_have_timescale) {
    return fail(
        "no $timescale: add one before $enddefinitions with the step of the file's time "
        "stamps, as '$timescale 1 us $end'");
  }
  const Variable* chosen = nullptr;
  if (named) {
    if (!choose_named(signal, chosen)) return false;
  } else {
    for (const Variable& variable : m_variables) {
      if (variable.one_bit) {
        chosen = &variable;
        break;
      }
    }
    if (chosen == nullptr) return fail("no 1-bit signal");
  }
  m_id = chosen->id;
  m_signal = shown_path(chosen->name);
  for (const Variable& variable : m_variables) {
    if (variable.id != m_id) m_others.push_back(variable.id);
  }
  std::sort(m_others.begin(), m_others.end());
  m_others.erase(std::unique(m_others.begin(), m_others.end()), m_others.end());

  if (!named) {
    // The other 1-bit signals, each once, to name them and to watch them.
    m_other_variables.assign(m_others.size(), kNoVariable);
    std::vector<std::string> paths;
    std::size_t count = 0;
    const Variable* example = nullptr;
    for (const Variable& variable : m_variables) {
      if (!variable.one_bit || variable.id == m_id) continue;
      const auto at = std::lower_bound(m_others.begin(), m_others.end(), variable.id);
      std::uint32_t& index = m_other_variables[static_cast<std::size_t>(at - m_others.begin())];
      if (index != kNoVariable) continue;
      index = static_cast<std::uint32_t>(&variable - m_variables.data());
      if (example == nullptr) example = &variable;
      if (++count <= kListed) paths.push_back(path_of(variable));
    }
    if (count > 0) {
      m_watch_others = true;
      m_other_levels.assign(m_others.size(), 0);
      m_notices.push_back(m_name + ": the line is " + shown_path(path_of(*chosen)) +
                          ", the first of its 1-bit signals; the others: " + listed(paths, count) +
                          " (name one after '#', as " + m_name + "#" + shown_path(example->name) +
                          ")");
    }
  }
  // The latest time stamp the PC can reach.
  const unsigned __int128 latest =
      static_cast<unsigned __int128>(kLatestRecordedSecond) * m_base.denominator / m_base.numerator;
  m_latest_time = latest > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(latest);
  if (!m_watch_others) {
    m_variables.clear();
    m_variables.shrink_to_fit();
    m_scopes.clear();
    m_scopes.shrink_to_fit();
  }
  m_open_scopes.clear();
  m_open_scopes.shrink_to_fit();
  return true;
}

}  // namespace lines::vcd
