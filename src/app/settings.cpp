#include "app/settings.h"

#include <algorithm>
#include <set>

#include "platform/files.h"
#include "util/json.h"
#include "util/text.h"

namespace kavel::app {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The settings file nests three levels at most (the record, its cover list, an entry). A text nested far
// deeper is no settings file: it is refused as soon as the walk passes this depth, before a tree of it
// is built, which for millions of levels would hold up the start for seconds.
constexpr std::size_t kMaxSettingsDepth = 128;

// One walk over the text before it is parsed. nlohmann keeps the last of two equal keys; the record and
// each cover-list entry refuse a key given twice instead, while the value of a key the program does not
// know is skipped whatever it holds, repeats inside it included.
class SettingsShapeCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    const Role role = open_.empty()                  ? Role::record
                      : open_.back().role == Role::cover_list ? Role::cover_entry
                                                              : Role::other;
    return open(role);
  }
  bool key(string_t& name) override {
    Frame& frame = open_.back();
    if ((frame.role == Role::record || frame.role == Role::cover_entry) && !frame.keys.insert(name).second) {
      return false;
    }
    frame.last_key = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    const bool cover_list = !open_.empty() && open_.back().role == Role::record && open_.back().last_key == "coverApps";
    return open(cover_list ? Role::cover_list : Role::other);
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Role { record, cover_list, cover_entry, other };
  struct Frame {
    Role role;
    std::set<std::string> keys;
    std::string last_key;
  };
  bool open(Role role) {
    if (open_.size() >= kMaxSettingsDepth) return false;
    open_.push_back(Frame{role, {}, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  std::vector<Frame> open_;
};

std::optional<Json> parse_strict(std::string_view bytes) {
  // The parser would skip a byte-order mark; the file format has none.
  if (text::starts_with(bytes, "\xEF\xBB\xBF")) return std::nullopt;
  SettingsShapeCheck check;
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &check)) return std::nullopt;
  return json::parse(bytes);
}

bool read_text(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = json::member(obj, key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool read_bool(const Json& obj, std::string_view key, bool& out) {
  const Json* v = json::member(obj, key);
  if (v == nullptr) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

void write_pretty_string(std::string& out, std::string_view key, std::string_view value, const char* indent) {
  out += indent;
  json::append_quoted(out, key);
  out += ": ";
  json::append_quoted(out, value);
}

Status check_length(std::string_view what, std::string_view value, std::size_t limit) {
  // Counting is only needed when the bytes alone could be too many.
  if (value.size() <= limit) return Status::success();
  const std::size_t chars = text::char_count(value);
  if (chars <= limit) return Status::success();
  return make_error(std::string(what) + " is too long: " + std::to_string(chars) + " characters, the limit is " +
                    std::to_string(limit));
}

Status check_limits(const AppConfig& c) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"name", &c.name}, {"voiceUri", &c.voice_uri}, {"style", &c.style}, {"theme", &c.theme}};
  for (const auto& [key, value] : texts) {
    if (Status within = check_length(key, *value, kMostSettingChars); !within) return within;
  }
  for (const CoverApp& app : c.cover_apps) {
    if (Status within = check_length("a cover-list executable name", app.exe, kMostExeChars); !within) return within;
  }
  return Status::success();
}

}  // namespace

fs::path settings_folder(const fs::path& profile) { return profile / ".config" / "glimmerdeck"; }
fs::path config_path(const fs::path& profile) { return settings_folder(profile) / "config.json"; }
fs::path pet_path(const fs::path& profile) { return settings_folder(profile) / "pet"; }

Result<AppConfig> read_settings_json(std::string_view bytes) {
  const std::optional<Json> parsed = parse_strict(bytes);
  if (!parsed || !parsed->is_object()) return make_error("the settings are not a JSON object");
  const Json& obj = *parsed;
  AppConfig config;
  bool ok = read_text(obj, "name", config.name) && read_text(obj, "voiceUri", config.voice_uri) &&
            read_text(obj, "style", config.style) && read_bool(obj, "muted", config.muted) &&
            read_text(obj, "theme", config.theme) && read_bool(obj, "petAlways", config.pet_always);
  if (ok) {
    if (const Json* v = json::member(obj, "remindMins")) {
      const auto n = json::as_uint(*v);
      ok = n && *n <= 0xFFFFFFFFu;
      if (ok) config.remind_mins = static_cast<std::uint32_t>(*n);
    }
  }
  if (ok) {
    if (const Json* v = json::member(obj, "coverApps")) {
      auto apps = read_cover_apps(*v);
      ok = apps.has_value();
      if (ok) config.cover_apps = std::move(*apps);
    }
  }
  if (!ok) return make_error("the settings hold a value of the wrong type");
  return config;
}

std::optional<std::vector<CoverApp>> read_cover_apps(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<CoverApp> apps;
  for (const Json& entry : value) {
    CoverApp app;
    if (!entry.is_object() || !read_text(entry, "exe", app.exe) || !read_text(entry, "label", app.label)) {
      return std::nullopt;
    }
    apps.push_back(std::move(app));
  }
  return apps;
}

AppConfig load_config(const fs::path& profile) {
  auto bytes = platform::read_whole_file(config_path(profile), kMaxSettingsBytes);
  if (!bytes) return AppConfig{};
  auto config = read_settings_json(*bytes);
  return config ? *config : AppConfig{};
}

std::string app_config_to_json(const AppConfig& c) {
  json::Writer w;
  w.begin_object()
      .field("name", c.name)
      .field("voiceUri", c.voice_uri)
      .field("style", c.style)
      .field("muted", c.muted)
      .field("theme", c.theme)
      .field("petAlways", c.pet_always)
      .field("remindMins", static_cast<std::uint64_t>(c.remind_mins))
      .key("coverApps")
      .begin_array();
  for (const CoverApp& app : c.cover_apps) w.raw(serialize_cover_app(app));
  w.end_array().end_object();
  return w.take();
}

std::string settings_file_text(const AppConfig& c) {
  std::string out = "{\n";
  write_pretty_string(out, "name", c.name, "  ");
  out += ",\n";
  write_pretty_string(out, "voiceUri", c.voice_uri, "  ");
  out += ",\n";
  write_pretty_string(out, "style", c.style, "  ");
  out += ",\n  \"muted\": ";
  out += c.muted ? "true" : "false";
  out += ",\n";
  write_pretty_string(out, "theme", c.theme, "  ");
  out += ",\n  \"petAlways\": ";
  out += c.pet_always ? "true" : "false";
  out += ",\n  \"remindMins\": " + std::to_string(c.remind_mins) + ",\n  \"coverApps\": ";
  if (c.cover_apps.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < c.cover_apps.size(); ++i) {
      out += "    {\n";
      write_pretty_string(out, "exe", c.cover_apps[i].exe, "      ");
      out += ",\n";
      write_pretty_string(out, "label", c.cover_apps[i].label, "      ");
      out += "\n    }";
      out += i + 1 < c.cover_apps.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

Status set_config(const fs::path& profile, AppConfig config) {
  config.cover_apps = normalize_cover_apps(config.cover_apps);
  if (Status within = check_limits(config); !within) return within;
  // A file past the read limit would be written, reported saved, and then read as the defaults.
  const std::string text = settings_file_text(config);
  if (text.size() > kMaxSettingsBytes) {
    return make_error("the settings would be too large to read back: " + std::to_string(text.size()) +
                      " bytes, the limit is " + std::to_string(kMaxSettingsBytes));
  }
  if (auto made = platform::create_folders(settings_folder(profile)); !made) return made;
  if (auto written = platform::write_file_atomically(config_path(profile), text); !written) return written;
  // Only a record that was saved changes the list: the page goes back to the saved settings when a save
  // fails, and a list in force that no saved record holds would cover the notch for programs it shows off.
  cover_list().replace(config.cover_apps);
  return Status::success();
}

Status choose_pet(const fs::path& profile, std::string_view id) {
  const std::string_view trimmed = text::trim(id);
  if (std::find(std::begin(kPetIds), std::end(kPetIds), trimmed) == std::end(kPetIds)) {
    return make_error("unknown pet: " + std::string(trimmed));
  }
  if (auto made = platform::create_folders(settings_folder(profile)); !made) return made;
  return platform::write_file_atomically(pet_path(profile), trimmed);
}

std::string read_pet(const fs::path& profile) {
  auto bytes = platform::read_whole_file(pet_path(profile), kMaxPetFileBytes);
  if (!bytes) return std::string(kFallbackPet);
  const std::string decoded = text::decode_utf8_lossy(*bytes);
  const std::string_view id = text::trim(decoded);
  if (std::find(std::begin(kPetIds), std::end(kPetIds), id) == std::end(kPetIds)) return std::string(kFallbackPet);
  return std::string(id);
}

}  // namespace kavel::app
