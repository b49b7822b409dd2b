#include "ddhost/history_verb.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <regex>
#include <vector>

#include "ddhost/failure.h"
#include "ddhost/output.h"
#include "platform/history/history.h"
#include "platform/text/printable.h"

namespace gnx::ddhost {
namespace {

using std::chrono::system_clock;

// The columns of the table and of the CSV, in order.
constexpr std::array kTableColumns = {"TIME (UTC)", "DEVICE", "TAG", "VARIABLE", "CHANGE", "VERB", "USER", "RESPONSE"};
constexpr std::array kCsvColumns = {"time", "device_id", "tag",  "variable",      "old_value",    "new_value",
                                    "unit", "verb",      "user", "response_code", "response_text"};

// A value with its unit, unless it shows it already ("250.000 mbar").
std::string WithUnit(const std::string& value, const std::string& unit) {
  if (unit.empty() || value.empty() || value.ends_with(unit)) return value;
  return value + " " + unit;
}

std::string ResponseText(std::int32_t code) {
  const std::string text = documents::ResponseCodeText(code);
  return std::to_string(code) + (text.empty() ? "" : " " + text);
}

// How many characters `s` shows as (UTF-8: continuation bytes take no place).
std::size_t Width(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void PrintTable(const std::vector<history::Change>& changes, std::ostream& out) {
  std::vector<std::vector<std::string>> rows = {{kTableColumns.begin(), kTableColumns.end()}};
  for (const history::Change& c : changes) {
    const std::string old_value = c.old_value.empty() ? "?" : WithUnit(c.old_value, c.unit);
    rows.push_back({documents::TimeText(c.at), c.device_id, c.tag.empty() ? "-" : c.tag, c.variable,
                    old_value + " → " + WithUnit(c.new_value, c.unit), c.verb, c.user, ResponseText(c.response_code)});
  }
  std::vector<std::size_t> widths(kTableColumns.size(), 0);
  for (auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      row[i] = text::Printable(row[i]);  // a stored text never moves the terminal's cursor
      widths[i] = std::max(widths[i], Width(row[i]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    out << line << "\n";
  }
}

// One CSV field: quoted when it holds a comma, a quote or a line break, its quotes doubled.
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void PrintCsv(const std::vector<history::Change>& changes, std::ostream& out) {
  auto line = [&out](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << CsvField(fields[i]);
    out << "\r\n";
  };
  line({kCsvColumns.begin(), kCsvColumns.end()});
  for (const history::Change& c : changes) {
    line({documents::TimeText(c.at), c.device_id, c.tag, c.variable, c.old_value, c.new_value, c.unit, c.verb, c.user,
          std::to_string(c.response_code), documents::ResponseCodeText(c.response_code)});
  }
}

int ShowHistory(const HistoryOptions& o, std::ostream& out, std::ostream& err) {
  history::Query query{.device = o.device, .variable = o.variable, .limit = o.limit};
  if (!o.since.empty()) {
    query.since = ParseTime(o.since);
    if (!query.since) {
      throw UsageError("--since '" + text::Printable(o.since) +
                       "' is no time: 2026-12-13, 2026-12-13T08:15[:02[.250]] (local), with Z (UTC) or +01:00");
    }
  }
  const std::string url = o.url.empty() ? history::DefaultStoreUrl() : o.url;
  std::vector<history::Change> changes;
  std::string described = url;
  // A SQLite file that is not there holds nothing yet; reading does not make it.
  const bool absent = url.starts_with("sqlite:") && url.size() > 7 && !std::filesystem::exists(url.substr(7));
  if (absent) {
    err << "ddhost: no change history at " << url << " yet\n";
  } else {
    auto store = history::OpenStore(url);
    described = store->Describe();
    changes = store->Find(query);
  }
  if (o.json) {
    WriteJson(out, documents::HistoryDocument(described, query, changes));
  } else if (o.csv) {
    PrintCsv(changes, out);
  } else if (changes.empty()) {
    if (!absent)
      out << "no changes recorded in " << described
          << (query.device.empty() && query.variable.empty() && !query.since ? "" : " that match") << "\n";
  } else {
    PrintTable(changes, out);
  }
  return kExitOk;
}

int Number(const std::string& s) { return s.empty() ? 0 : std::stoi(s); }

}  // namespace

std::optional<system_clock::time_point> ParseTime(const std::string& text) {
  static const std::regex kForm(
      R"((\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?(Z|([+-])(\d{2}):?(\d{2}))?)?)");
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(Number(m[1])), std::chrono::month(Number(m[2])),
                                         std::chrono::day(Number(m[3]))};
  const int hour = Number(m[4]), minute = Number(m[5]), second = Number(m[6]);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::string fraction = m[7];
  fraction.resize(3, '0');
  const std::chrono::milliseconds ms(Number(fraction));
  const auto clock = std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  if (m[8].matched) {  // UTC, or at an offset from it
    const auto offset = std::chrono::hours(Number(m[10])) + std::chrono::minutes(Number(m[11]));
    const auto utc = std::chrono::sys_days(date) + clock + ms;
    return m[9] == "-" ? utc + offset : m[9] == "+" ? utc - offset : utc;
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // the zone's rules say whether summer time held then
  const std::time_t local = std::mktime(&tm);
  if (local == -1) return std::nullopt;
  return system_clock::from_time_t(local) + ms;
}

void HistoryVerb::Add(CLI::App& app) {
  history_ = app.add_subcommand("history", "list the changes made to devices through ddhost, oldest first");
  history_->add_option("--device", o_.device, "only this device: its id (0x0A1B2C) or its tag");
  history_->add_option("--variable", o_.variable, "only changes of this variable");
  history_->add_option("--since", o_.since,
                       "only changes at or after TIME: 2026-12-13, 2026-12-13T08:15[:02[.250]] in local time, "
                       "or with Z (UTC) or an offset (+01:00)");
  history_->add_option("--limit", o_.limit, "only the newest N (still oldest first)")->check(CLI::PositiveNumber);
  auto* json = history_->add_flag("--json", o_.json, "print the changes as JSON (ddhost-history/1)");
  history_->add_flag("--csv", o_.csv, "print the changes as CSV")->excludes(json);
  history_->add_option("--history", o_.url,
                       "the change store: sqlite:PATH or postgresql://... (default: GNX_HISTORY, else " +
                           history::DefaultStoreUrl() + ")");
}

std::optional<int> HistoryVerb::Dispatch(const Options& /*options*/, std::ostream& out, std::ostream& err) {
  if (!history_ || !*history_) return std::nullopt;
  return RunVerb({.err = err, .json = o_.json}, [&] { return ShowHistory(o_, out, err); });
}

}  // namespace gnx::ddhost
