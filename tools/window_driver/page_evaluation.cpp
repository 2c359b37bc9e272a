#include "window_driver/page_evaluation.hpp"

namespace mirvo::tools {
namespace {

// Outcomes kept by the page, oldest first; evaluations of several driver
// connections may interleave, so a few dozen are kept.
constexpr std::string_view KEPT = "(window[Symbol.for(\"mirvo.driver.outcomes\")] \?\?= new Map())";
constexpr std::uint64_t KEEP = 32;
constexpr int KEPT_READS = 3;

}  // namespace

std::string evaluation_script(std::uint64_t number, std::string_view body) {
  const std::string n = std::to_string(number);
  std::string script;
  script += "let outcome;\ntry {\n  const text = JSON.stringify(await (async () => {\n";
  // The body on lines of its own: a directive stays first, a trailing line
  // comment ends with its line.
  script += body;
  script += "\n})());\n  outcome = \"o\" + (text === undefined ? \"null\" : text);\n";
  script += "} catch (failure) {\n";
  script += "  try { outcome = \"e\" + String(failure); } catch { outcome = \"e\" + Object.prototype.toString.call(failure); }\n";
  script += "}\n";
  script += "const kept = " + std::string(KEPT) + ";\n";
  script += "kept.set(" + n + ", outcome);\n";
  script += "for (const old of kept.keys()) { if (old + " + std::to_string(KEEP) + " > " + n + ") break; kept.delete(old); }\n";
  script += "return outcome;";
  return script;
}

std::string kept_outcome_script(std::uint64_t number) {
  return "return " + std::string(KEPT) + ".get(" + std::to_string(number) + ") ?? null;";
}

std::expected<std::string, std::string> read_outcome(std::string_view tagged) {
  if (tagged.starts_with('o')) return std::string(tagged.substr(1));
  if (tagged.starts_with('e')) return std::unexpected(std::string(tagged.substr(1)));
  return std::unexpected("the page answered no outcome");
}

std::expected<std::string, std::string> PageEvaluator::evaluate(std::string_view body) {
  const std::uint64_t number = ++evaluations_;
  auto answer = window_.call_script(evaluation_script(number, body)).get();
  if (answer && *answer) return read_outcome(**answer);
  // Whatever went wrong, the page may hold the outcome; when it holds none
  // (a syntax error kept the script from starting, or the document is
  // gone), this failure is the answer.
  const std::string failure = answer ? "the page answered no outcome" : answer.error();
  for (int read = 0; read < KEPT_READS; ++read) {
    auto kept = window_.call_script(kept_outcome_script(number)).get();
    if (kept && *kept) return read_outcome(**kept);
    // A null: the page keeps no outcome (the script never started, or its
    // document is gone).
    if (kept) break;
  }
  return std::unexpected(failure);
}

}  // namespace mirvo::tools
