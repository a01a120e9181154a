#include "tools/learn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "lines/handset/table_file.h"

namespace qx_tools {
namespace {

// Two frames are one code when each run is within this of the code's mean.
constexpr double kAgreeTicks = 2;
constexpr double kAgreeShare = 0.06;
// A run is a whole number of units when it is within a tenth of a unit of one, and within
// 1.5 % of its own length or 1.5 ticks (what a few frames' counts leave uncertain): written
// so, its window moves by no more than that. A run that is none is written as its own length.
constexpr double kWholeShare = 0.1;
constexpr double kWholeOfRun = 0.015;
constexpr double kWholeTicks = 1.5;
// The smallest unit looked at, as a share of the shortest run.
constexpr int kMostUnitsInShortest = 8;

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Frames of one code.
struct Code {
  std::string shown;
  std::vector<std::size_t> frames;  // of the usable frames
  std::vector<double> mean;         // ticks
};

bool agrees(const std::vector<double>& mean, const std::vector<std::uint16_t>& runs) {
  if (mean.size() != runs.size()) return false;
  for (std::size_t n = 0; n < runs.size(); ++n) {
    const double slack = kAgreeTicks + kAgreeShare * std::max<double>(mean[n], runs[n]);
    if (std::fabs(mean[n] - runs[n]) > slack) return false;
  }
  return true;
}

bool codes_agree(const Code& a, const Code& b) {
  if (a.mean.size() != b.mean.size()) return false;
  for (std::size_t n = 0; n < a.mean.size(); ++n) {
    const double slack = kAgreeTicks + kAgreeShare * std::max(a.mean[n], b.mean[n]);
    if (std::fabs(a.mean[n] - b.mean[n]) > slack) return false;
  }
  return true;
}

void add_frame(Code& code, std::size_t frame, const std::vector<std::uint16_t>& runs) {
  const double count = static_cast<double>(code.frames.size());
  if (code.mean.empty()) code.mean.assign(runs.size(), 0);
  for (std::size_t n = 0; n < runs.size(); ++n) {
    code.mean[n] = (code.mean[n] * count + runs[n]) / (count + 1);
  }
  code.frames.push_back(frame);
}

void merge(Code& into, const Code& from, const std::vector<MeasuredFrame>& frames) {
  for (const std::size_t frame : from.frames) add_frame(into, frame, frames[frame].runs);
}

bool glitched(const MeasuredFrame& frame) {
  return std::any_of(frame.runs.begin(), frame.runs.end(),
                     [](std::uint16_t run) { return run < kGlitchTicks; });
}

std::vector<Code> in_a_row(const std::vector<MeasuredFrame>& frames) {
  std::vector<Code> codes;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (codes.empty() || !agrees(codes.back().mean, frames[i].runs)) codes.emplace_back();
    add_frame(codes.back(), i, frames[i].runs);
  }
  return codes;
}

// "frames 4-6", "frame 7", "frames 1-3, 9-12": the program's numbers, in runs.
std::string frames_named(const Code& code, const std::vector<MeasuredFrame>& frames) {
  std::vector<int> numbers;
  for (const std::size_t i : code.frames) numbers.push_back(frames[i].number);
  std::sort(numbers.begin(), numbers.end());
  std::string text = numbers.size() == 1 ? "frame " : "frames ";
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (i > 0) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

// A code's runs in milliseconds as measured (the PC timer's ticks).
std::string ms_named(const std::vector<double>& mean) {
  std::string text;
  for (const double ticks : mean) {
    if (!text.empty()) text += ' ';
    text += format("%.2f", ticks * lines::kMeasuringTickSeconds * 1e3);
  }
  return text + " ms";
}

std::string ticks_named(const std::vector<std::uint16_t>& runs) {
  std::string text;
  for (const std::uint16_t run : runs) {
    if (!text.empty()) text += ' ';
    text += std::to_string(run);
  }
  return text;
}

// The whole number of units `run` is (s), or 0 when it is none.
double whole_units(double run, double unit) {
  const double units = std::round(run / unit);
  const bool whole = units >= 1 && std::fabs(run / unit - units) <= kWholeShare &&
                     std::fabs(run - units * unit) <=
                         std::max(kWholeOfRun * run, kWholeTicks * lines::kMeasuringTickSeconds);
  return whole ? units : 0;
}

// The largest unit (s) of which the runs are whole multiples, the most of them; with how many.
double estimate_unit(const std::vector<double>& runs, std::size_t& fitting) {
  const double shortest = *std::min_element(runs.begin(), runs.end());
  const auto fits = [&](double unit, double& refined) {
    double products = 0;
    double squares = 0;
    std::size_t count = 0;
    for (const double run : runs) {
      const double units = whole_units(run, unit);
      if (units > 0) {
        products += units * run;
        squares += units * units;
        ++count;
      }
    }
    refined = count > 0 ? products / squares : unit;
    return count;
  };
  double best = shortest;
  fitting = 0;
  for (const double run : runs) {
    for (int k = 1; k <= 2 * kMostUnitsInShortest; ++k) {
      const double unit = run / k;
      if (unit > shortest * (1 + kWholeShare) || unit < shortest / kMostUnitsInShortest) continue;
      double refined = unit;
      const std::size_t count = fits(unit, refined);
      // The most runs; of as many, the largest unit.
      if (count > fitting || (count == fitting && refined > best)) {
        fitting = count;
        best = refined;
      }
    }
  }
  // The refined unit counts the runs again.
  double refined = best;
  fitting = fits(best, refined);
  return best;
}

struct Margin {
  double ticks = 1e9;
  int frame = 0;
  std::size_t run = 0;
};

}  // namespace

std::size_t codes_in_a_row(const std::vector<MeasuredFrame>& frames) {
  std::vector<MeasuredFrame> usable;
  for (const MeasuredFrame& frame : frames) {
    if (!glitched(frame)) usable.push_back(frame);
  }
  return in_a_row(usable).size();
}

Learned learn_table(const LearnInput& input) {
  Learned learned;
  std::vector<MeasuredFrame> frames;
  int glitches = 0;
  for (const MeasuredFrame& frame : input.frames) {
    if (glitched(frame)) {
      ++glitches;
      learned.report.push_back("frame " + std::to_string(frame.number) + " (" +
                               ticks_named(frame.runs) + " ticks) left out: a run of fewer than " +
                               std::to_string(kGlitchTicks) + " ticks, a glitch");
    } else {
      frames.push_back(frame);
    }
  }
  const auto refuse = [&](const std::string& why) {
    learned.refusal.insert(learned.refusal.begin(), why);
    return learned;
  };
  if (frames.empty()) return refuse("no frame of a code on the line: nothing to learn");

  std::vector<Code> codes;
  const bool named = !input.keys.empty();
  if (named) {
    const std::vector<Code> row = in_a_row(frames);
    if (row.size() != input.keys.size()) {
      for (const Code& code : row) {
        learned.refusal.push_back("  " + frames_named(code, frames) + ": " + ms_named(code.mean));
      }
      return refuse("the frames hold " + std::to_string(row.size()) +
                    " codes one after another, but KEYS names " +
                    std::to_string(input.keys.size()) + " keys:");
    }
    // Each key's code, from every time it was pressed.
    for (std::size_t i = 0; i < row.size(); ++i) {
      auto same = std::find_if(codes.begin(), codes.end(),
                               [&](const Code& code) { return code.shown == input.keys[i]; });
      if (same == codes.end()) {
        codes.push_back(row[i]);
        codes.back().shown = input.keys[i];
      } else if (!codes_agree(*same, row[i])) {
        return refuse("key '" + input.keys[i] + "': its frames disagree: " +
                      frames_named(*same, frames) + " send " + ms_named(same->mean) + ", " +
                      frames_named(row[i], frames) + " " + ms_named(row[i].mean));
      } else {
        merge(*same, row[i], frames);
      }
    }
    for (std::size_t a = 0; a < codes.size(); ++a) {
      for (std::size_t b = a + 1; b < codes.size(); ++b) {
        if (codes_agree(codes[a], codes[b])) {
          return refuse("keys '" + codes[a].shown + "' and '" + codes[b].shown +
                        "' send one code (" + ms_named(codes[a].mean) + "): " +
                        frames_named(codes[a], frames) + " and " + frames_named(codes[b], frames));
        }
      }
    }
  } else {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      auto same = std::find_if(codes.begin(), codes.end(),
                               [&](const Code& code) { return agrees(code.mean, frames[i].runs); });
      if (same == codes.end()) {
        codes.emplace_back();
        same = codes.end() - 1;
      }
      add_frame(*same, i, frames[i].runs);
    }
    if (codes.size() > lines::kTableKeysMax) {
      return refuse(std::to_string(codes.size()) + " different codes: a table holds " +
                    std::to_string(lines::kTableKeysMax));
    }
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i].shown = kPlaceholders[i];
  }

  // The unit, from every code's runs, in seconds of the line.
  std::vector<double> all_runs;
  for (const Code& code : codes) {
    for (const double ticks : code.mean) all_runs.push_back(ticks * lines::kMeasuringTickSeconds);
  }
  std::size_t fitting = 0;
  double unit = estimate_unit(all_runs, fitting);
  const bool unit_fits = 2 * fitting > all_runs.size();
  if (!unit_fits) unit = *std::min_element(all_runs.begin(), all_runs.end());
  unit = std::round(unit * 1e7) / 1e7;  // to 0.1 us

  std::vector<lines::WrittenKey> written;
  for (const Code& code : codes) {
    lines::WrittenKey key;
    key.shown = code.shown;
    for (const double ticks : code.mean) {
      const double seconds = ticks * lines::kMeasuringTickSeconds;
      const double units = whole_units(seconds, unit);
      lines::WrittenRun run;
      if (unit_fits && units > 0) {
        run.units = static_cast<int>(units);
      } else {
        run.seconds = std::round(seconds * 1e6) / 1e6;  // to 1 us
      }
      key.runs.push_back(run);
    }
    key.comment = frames_named(code, frames);
    written.push_back(key);
  }
  std::vector<std::string> heading = {
      named ? "Learned by qx_learn from " + input.source
            : "The codes qx_learn found on " + input.source +
                  ": name each key (replace its placeholder) and keep the keys you want"};
  heading.push_back(std::to_string(frames.size()) + " frames of " + std::to_string(codes.size()) +
                    (named ? " keys" : " codes") + "; runs measured on the PC's timer (" +
                    format("%.2f", lines::kMeasuringTickSeconds * 1e6) + " us ticks).");
  learned.table = lines::table_text(heading, unit, lines::kDefaultWindowLow,
                                    lines::kDefaultWindowHigh, written);

  // The table as qx_read will read it.
  lines::KeyTable table;
  std::string error;
  if (!lines::parse_key_table(learned.table, "the learned table", table, error)) {
    return refuse(error);
  }
  learned.report.insert(
      learned.report.begin(),
      std::to_string(frames.size()) + " frames of " + std::to_string(codes.size()) +
          (named ? " keys" : " codes") + " (" + std::to_string(input.malformed) + " malformed, " +
          std::to_string(glitches) + " glitches left out); the unit " + format("%.4f", unit * 1e3) +
          " ms, " + format("%.2f", unit / lines::kMeasuringTickSeconds) +
          " of the PC timer's ticks" +
          (unit_fits ? "" : " (no unit fits most runs: each is written as its own length)"));
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const lines::TableKey& key = table.keys[k];
    Margin top;
    Margin bottom;
    for (const std::size_t i : codes[k].frames) {
      const MeasuredFrame& frame = frames[i];
      if (!lines::key_accepts(table, key, frame.runs)) {
        const std::string why = "key '" + key.shown + "': its frames disagree: frame " +
                                std::to_string(frame.number) + " (" + ticks_named(frame.runs) +
                                " ticks) lies outside the window learned from them (" +
                                ticks_named(key.ticks) + " ticks, 0.8 to 1.1 times)";
        if (named) return refuse(why);
        learned.report.push_back(why);
        continue;
      }
      for (std::size_t n = 0; n < frame.runs.size(); ++n) {
        const double run = frame.runs[n];
        const double above = lines::window_bound(key.ticks[n], table.window_high) - run;
        const double below = run - lines::window_bound(key.ticks[n], table.window_low);
        if (above < top.ticks) top = Margin{above, frame.number, n + 1};
        if (below < bottom.ticks) bottom = Margin{below, frame.number, n + 1};
      }
    }
    std::string runs;
    for (const lines::WrittenRun& run : written[k].runs) {
      if (!runs.empty()) runs += ' ';
      runs += run.units > 0 ? std::to_string(run.units) : lines::time_text(run.seconds);
    }
    std::string measured;
    for (const double ticks : codes[k].mean) {
      if (!measured.empty()) measured += ' ';
      measured += format("%.1f", ticks);
    }
    learned.report.push_back(
        "key '" + key.shown + "': " + frames_named(codes[k], frames) + "; runs " + runs + " (" +
        ticks_named(key.ticks) + " ticks; measured " + measured + "); the closest came " +
        format("%.1f", top.ticks) + " ticks below the window's top (frame " +
        std::to_string(top.frame) + ", run " + std::to_string(top.run) + "), " +
        format("%.1f", bottom.ticks) + " above its bottom (frame " + std::to_string(bottom.frame) +
        ", run " + std::to_string(bottom.run) + ")");
  }
  // No key's window may take another key's frames.
  for (std::size_t k = 0; k < codes.size(); ++k) {
    for (std::size_t j = 0; j < codes.size(); ++j) {
      if (j == k) continue;
      for (const std::size_t i : codes[j].frames) {
        if (!lines::key_accepts(table, table.keys[k], frames[i].runs)) continue;
        const std::string why = "the window learned for key '" + table.keys[k].shown +
                                "' would accept frame " + std::to_string(frames[i].number) + " (" +
                                ticks_named(frames[i].runs) + " ticks) of key '" +
                                table.keys[j].shown + "'";
        if (named) return refuse(why);
        learned.report.push_back(why);
        break;
      }
    }
  }
  for (const std::string& notice : table.notices) learned.report.push_back(notice);
  learned.ok = true;
  return learned;
}

}  // namespace qx_tools
