#include "monitor/discovery.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "monitor/codex_sessions.h"
#include "monitor/opencode.h"
#include "monitor/path_keys.h"
#include "monitor/transcript.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSubagentFolder = "subagents";
constexpr std::string_view kSubagentTitle = "subagent";
constexpr std::size_t kSubagentNicknameChars = 40;
// A chain of parent links is followed at most this many look-ups up.
constexpr int kMaxParentLookups = 10;
constexpr std::uint64_t kFullReadEvery = 20;

bool within_window(SystemTime t, SystemTime now) {
  return t > now || whole_seconds_between(t, now) < static_cast<std::uint64_t>(kRetentionWindow.count());
}

// Null when the folder cannot be listed. `below_root`: a folder met as a real folder in a listing.
const std::vector<platform::FolderEntry>* list(const fs::path& folder, bool below_root, const DiscoveryEnv& env,
                                               std::vector<platform::FolderEntry>& afresh) {
  const std::vector<platform::FolderEntry>* listed = nullptr;
  if (env.list) {
    listed = env.list(folder, below_root);
  } else if (auto fresh = platform::list_folder(folder)) {
    afresh = std::move(*fresh);
    listed = &afresh;
  }
  if (env.io != nullptr && listed != nullptr) {
    ++env.io->folders_listed;
    env.io->listing_entries += listed->size();
  }
  return listed;
}

TranscriptTail read_tail(const fs::path& path, DiscoveryIo* io) {
  if (io != nullptr) ++io->tails_read;
  return read_transcript_tail(path);
}

TranscriptTail read_tail(const TranscriptEntry& t, const DiscoveryEnv& env) {
  if (env.tails == nullptr) return read_tail(t.path, env.io);
  KeptTails::Kept& kept = env.tails->by_path[t.path.native()];
  if (kept.pass == 0 || kept.modified != t.modified || kept.size != t.size) {
    kept.tail = read_tail(t.path, env.io);
    kept.modified = t.modified;
    kept.size = t.size;
  }
  kept.pass = env.tails->pass;
  return kept.tail;
}

// Newest first; equal times keep their order.
template <class T>
void sort_newest_first(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.modified > b.modified; });
}

void copy_tail(SessionInfo& s, const TranscriptTail& tail) {
  s.snippet = tail.snippet;
  s.says = tail.says;
  s.model = tail.model;
  s.prompt = tail.prompt;
  s.task_title = tail.task_title;
  s.mode = tail.mode;
  s.pending_question = tail.pending_question;
  s.current_tool = tail.current_tool;
  s.last_event = tail.last_event;
  s.tool_in_flight = tail.tool_in_flight;
}

// The subagents folder of a transcript: "subagents" in the folder named as the transcript without its
// extension, beside it. `beside` is the transcript's own folder listing: a folder it does not show cannot
// be listed, and one it shows as a real folder is listed (and kept) as any folder met in a listing.
const std::vector<platform::FolderEntry>* list_subagents(const TranscriptEntry& transcript,
                                                         const std::vector<platform::FolderEntry>& beside,
                                                         const DiscoveryEnv& env,
                                                         std::vector<platform::FolderEntry>& afresh) {
  fs::path folder = transcript.path;
  folder.replace_extension();
  const platform::NativeText own_name = folder.filename().native();
  const auto own = std::find_if(beside.begin(), beside.end(),
                                [&](const platform::FolderEntry& e) { return e.is_named(own_name); });
  if (own == beside.end() || (!own->is_folder && !own->is_link)) return nullptr;
  if (own->is_link) return list(folder / kSubagentFolder, false, env, afresh);
  std::vector<platform::FolderEntry> own_afresh;
  const auto* inside = list(folder, true, env, own_afresh);
  if (inside == nullptr) return nullptr;
  const platform::NativeText sub_name = fs::path(kSubagentFolder).native();
  folder /= kSubagentFolder;
  const auto sub = std::find_if(inside->begin(), inside->end(),
                                [&](const platform::FolderEntry& e) { return e.is_named(sub_name); });
  if (sub == inside->end() || (!sub->is_folder && !sub->is_link)) return nullptr;
  return list(folder, sub->is_folder && !sub->is_link, env, afresh);
}

std::vector<SessionInfo> read_subagents(const TranscriptEntry& transcript,
                                        const std::vector<platform::FolderEntry>& beside, bool live,
                                        const DiscoveryEnv& env) {
  std::vector<SessionInfo> subagents;
  const SystemTime now = env.clock();
  std::vector<platform::FolderEntry> afresh;
  const auto* listed = list_subagents(transcript, beside, env, afresh);
  if (listed == nullptr) return subagents;
  for (const platform::FolderEntry& e : *listed) {
    const auto entry = jsonl_file_entry(e);
    if (!entry || !within_window(entry->modified, now)) continue;
    SessionInfo s;
    s.kind = AgentKind::claude;
    s.id = path_to_utf8(entry->path);
    s.title = std::string(kSubagentTitle);
    copy_tail(s, read_tail(*entry, env));
    const std::string_view prompt = text::take_chars(s.prompt, kSubagentNicknameChars);
    s.nickname = std::string(prompt.empty() ? kSubagentTitle : prompt);
    s.modified = entry->modified;
    s.live = live;
    s.turn_ended = false;
    subagents.push_back(std::move(s));
  }
  sort_newest_first(subagents);
  return subagents;
}

// The number of Claude Code processes that work in this project's folder without naming a transcript.
std::size_t folder_process_count(const std::map<std::string, std::size_t>& counts, std::string_view project) {
  for (const auto& [folder, n] : counts) {
    if (text::ascii_iequals(folder, project)) return n;
  }
  return 0;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a running process names a transcript, for every transcript of every project on every tick.
// Named transcripts are few: an entry is first matched by its name alone against the last parts of the
// named paths, which for a plain-ASCII name needs no lower-casing and no copy, and only a match is
// normalised whole.
class NamedTranscripts {
 public:
  explicit NamedTranscripts(const std::set<std::string>& live_paths) : live_paths_(live_paths) {
    for (const std::string& p : live_paths) {
      const std::string_view path = p;
      const std::size_t sep = path.rfind('\\');
      const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
      names_.emplace(name.size(), name);
    }
  }

  bool named(const platform::FolderEntry& e) const {
    if (live_paths_.empty()) return false;
    // A normalised path ends with its lower-cased name after a "\\", unless the name itself holds one.
    if (is_ascii(e.name) && e.name.find('\\') == std::string::npos) {
      const auto [from, to] = names_.equal_range(e.name.size());
      if (std::none_of(from, to, [&](const auto& kv) { return text::ascii_iequals(kv.second, e.name); })) {
        return false;
      }
    }
    return live_paths_.contains(normalize_path(path_to_utf8(e.path())));
  }

 private:
  const std::set<std::string>& live_paths_;
  std::unordered_multimap<std::size_t, std::string_view> names_;  // last parts by length
};

// Whether a project folder can be found again by its name among the names kept: a real folder whose name
// is plain ASCII, as every name Claude Code gives its project folders is. Others are looked at on every pass.
bool found_by_name(const platform::FolderEntry& project) {
  return project.is_folder && !project.is_link && is_ascii(project.name) && project.name.find('\\') == std::string::npos;
}

std::size_t name_hash(std::string_view lower) { return std::hash<std::string_view>{}(lower); }

// The places of the projects named `lower` (ASCII, lower case) that `same` accepts.
template <class Same>
void add_named(std::vector<std::uint32_t>& look, const KeptProjects& kept,
               const std::vector<platform::FolderEntry>& projects, std::string_view lower, const Same& same) {
  const std::size_t hash = name_hash(lower);
  auto it = std::lower_bound(kept.by_name.begin(), kept.by_name.end(), std::pair<std::size_t, std::uint32_t>{hash, 0});
  for (; it != kept.by_name.end() && it->first == hash; ++it) {
    if (it->second < projects.size() && same(projects[it->second])) look.push_back(it->second);
  }
}

// The native text as ASCII, when it is that.
std::optional<std::string> ascii_text(const platform::NativeText& native) {
  std::string out;
  out.reserve(native.size());
  for (const auto c : native) {
    // Bytes on one system, UTF-16 units on the other: either way only 0 to 0x7F are ASCII.
    const auto unit = static_cast<std::make_unsigned_t<platform::NativeText::value_type>>(c);
    if (unit >= 0x80) return std::nullopt;
    out.push_back(static_cast<char>(unit));
  }
  return out;
}

// The places in the projects folder's listing of the projects this pass looks at. Following a pass over
// the same kept listings, those are the ones that showed sessions then (or must be looked at every time),
// those whose listings (or anything below them) changed since, and those a running process names or works
// in: every other one holds only transcripts older than the retention window that no process serves, and
// still shows nothing, since time only makes them older. Otherwise every project is looked at, and the
// names are kept anew.
std::vector<std::uint32_t> projects_to_look_at(const std::vector<platform::FolderEntry>& projects, const fs::path& root,
                                               const LiveSets& live, const DiscoveryEnv& env, SystemTime now) {
  KeptProjects* kept = env.projects;
  // A clock set back can bring old transcripts back into the window, which only a look at every one finds.
  if (kept != nullptr && env.folders != nullptr && env.list && env.folders->knows_changes_since(kept->mark) &&
      now >= kept->looked_at && kept->root == root.native()) {
    std::vector<std::uint32_t> look = kept->again;
    bool relisted = false;
    const platform::NativeText& r = root.native();
    for (std::uint64_t at = kept->mark.at; at < env.folders->change_mark().at && !relisted; ++at) {
      const FolderChange& c = env.folders->change(at);
      const platform::NativeText& f = *c.folder;
      if (f == r) {
        relisted = c.kind != FolderChange::Kind::refreshed;
        continue;
      }
      if (f.size() <= r.size() + 1 || f.compare(0, r.size(), r) != 0 || f[r.size()] != fs::path::preferred_separator) {
        continue;
      }
      const std::size_t from = r.size() + 1;
      const platform::NativeText project = f.substr(from, f.find(fs::path::preferred_separator, from) - from);
      if (const std::optional<std::string> name = ascii_text(project)) {
        add_named(look, *kept, projects, text::ascii_lower(*name),
                  [&](const platform::FolderEntry& e) { return e.is_named(project); });
      }
    }
    if (!relisted) {
      const std::string under = normalize_path(path_to_utf8(root)) + "\\";
      for (const std::string& path : live.live_paths) {
        if (!path.starts_with(under)) continue;
        std::string_view project = std::string_view(path).substr(under.size());
        project = project.substr(0, project.find('\\'));
        if (!is_ascii(project)) continue;
        add_named(look, *kept, projects, project,
                  [&](const platform::FolderEntry& e) { return text::ascii_iequals(e.name, project); });
      }
      for (const auto& entry : live.claude_folder_counts) {
        const std::string& folder = entry.first;
        if (!is_ascii(folder)) continue;
        add_named(look, *kept, projects, text::ascii_lower(folder),
                  [&](const platform::FolderEntry& e) { return text::ascii_iequals(e.name, folder); });
      }
      std::sort(look.begin(), look.end());
      look.erase(std::unique(look.begin(), look.end()), look.end());
      return look;
    }
  }
  std::vector<std::uint32_t> look(projects.size());
  for (std::uint32_t at = 0; at < look.size(); ++at) look[at] = at;
  if (kept != nullptr) {
    kept->by_name.clear();
    for (std::uint32_t at = 0; at < projects.size(); ++at) {
      if (found_by_name(projects[at])) kept->by_name.emplace_back(name_hash(text::ascii_lower(projects[at].name)), at);
    }
    std::sort(kept->by_name.begin(), kept->by_name.end());
    kept->by_name.shrink_to_fit();
  }
  return look;
}

void discover_claude(const LiveSets& live, const DiscoveryEnv& env, SystemTime now, std::vector<SessionInfo>& out) {
  const fs::path root = env.profile / ".claude" / "projects";
  std::vector<platform::FolderEntry> root_afresh;
  const auto* projects = list(root, true, env, root_afresh);
  if (projects == nullptr) {
    if (env.projects != nullptr) *env.projects = KeptProjects{};
    return;
  }
  const NamedTranscripts named_transcripts(live.live_paths);
  std::vector<const platform::FolderEntry*> transcripts;
  std::vector<std::uint32_t> again;  // projects to look at in the next pass whatever changes
  for (const std::uint32_t at : projects_to_look_at(*projects, root, live, env, now)) {
    const platform::FolderEntry& project = (*projects)[at];
    const std::size_t shown = out.size();
    // A plain file cannot be listed; a link to a project folder can.
    if (!project.is_folder && !project.is_link) continue;
    std::vector<platform::FolderEntry> afresh;
    const auto* listed = list(project.path(), project.is_folder && !project.is_link, env, afresh);
    if (listed == nullptr) {
      again.push_back(at);  // tried again
      continue;
    }
    transcripts.clear();
    for (const platform::FolderEntry& e : *listed) {
      if (platform::has_extension(e, ".jsonl")) transcripts.push_back(&e);
    }
    // Newest first, equal times in listing order. Most folders hold a handful of transcripts, sorted in
    // place without the buffer a stable sort asks for.
    const auto newer = [](const auto* a, const auto* b) { return a->modified > b->modified; };
    if (transcripts.size() <= 32) {
      for (std::size_t i = 1; i < transcripts.size(); ++i) {
        for (std::size_t j = i; j > 0 && newer(transcripts[j], transcripts[j - 1]); --j) {
          std::swap(transcripts[j], transcripts[j - 1]);
        }
      }
    } else {
      std::stable_sort(transcripts.begin(), transcripts.end(), newer);
    }
    const std::size_t n = folder_process_count(live.claude_folder_counts, project.name);
    std::size_t unnamed_rank = 0;  // among the transcripts no process names, newest first
    for (const platform::FolderEntry* e : transcripts) {
      const bool named = named_transcripts.named(*e);
      // With n processes in a folder naming no transcript, the n newest that no other process names are
      // theirs.
      const bool is_live = named || unnamed_rank < n;
      if (!named) ++unnamed_rank;
      if (!is_live && !within_window(e->modified, now)) continue;
      const TranscriptEntry t{e->path(), e->modified, e->size};
      const std::string path = path_to_utf8(t.path);
      SessionInfo s;
      s.kind = AgentKind::claude;
      s.id = path;
      s.title = project_title(project.name);
      const TranscriptTail tail = read_tail(t, env);
      copy_tail(s, tail);
      s.turn_ended = tail.turn_ended;
      if (env.job_name) s.nickname = env.job_name(path);
      s.modified = t.modified;
      s.live = is_live;
      s.subagents = read_subagents(t, *listed, is_live, env);
      out.push_back(std::move(s));
    }
    if (out.size() > shown || !found_by_name(project)) again.push_back(at);
  }
  if (env.projects != nullptr && env.folders != nullptr) {
    env.projects->again = std::move(again);
    env.projects->mark = env.folders->change_mark();
    env.projects->looked_at = now;
    env.projects->root = root.native();
  }
}

void append_retained(std::vector<SessionInfo>& out, std::vector<SessionInfo> found, SystemTime now) {
  std::erase_if(found, [&](const SessionInfo& s) { return !is_retained(s, now); });
  for (SessionInfo& s : nest_by_parent(found)) out.push_back(std::move(s));
}

SystemTime latest_time(const SessionInfo& s) {
  SystemTime t = s.modified;
  for (const SessionInfo& sub : s.subagents) t = std::max(t, sub.modified);
  return t;
}

// The key of the group a record belongs to: the id of the top of its chain of parents, as far as the
// chain can be followed among the records of this list.
std::string group_key(const SessionInfo& s, const std::map<std::string, SessionInfo>& index) {
  if (!s.parent_session_id) return s.agent_session_id;
  std::string current = *s.parent_session_id;
  for (int lookups = 1;; ++lookups) {
    const auto it = index.find(current);
    if (it == index.end()) return current;
    const SessionInfo& found = it->second;
    if (!found.parent_session_id || lookups >= kMaxParentLookups) return found.agent_session_id;
    current = *found.parent_session_id;
  }
}

}  // namespace

std::optional<TranscriptEntry> jsonl_file_entry(const platform::FolderEntry& entry) {
  if (!platform::has_extension(entry, ".jsonl")) return std::nullopt;
  return TranscriptEntry{entry.path(), entry.modified, entry.size};
}

std::string project_title(std::string_view project_name) {
  const std::string_view project_folder = unhashed_folder_name(project_name);
  std::string_view last;
  for (std::size_t start = 0; start <= project_folder.size();) {
    std::size_t end = project_folder.find('-', start);
    if (end == std::string_view::npos) end = project_folder.size();
    if (end > start) last = project_folder.substr(start, end - start);
    start = end + 1;
  }
  return std::string(last.empty() ? project_folder : last);
}

std::map<std::string, SessionInfo> index_sessions_by_id(std::span<const SessionInfo> sessions) {
  std::map<std::string, SessionInfo> index;
  for (const SessionInfo& s : sessions) index.insert_or_assign(s.agent_session_id, s);
  return index;
}

std::vector<SessionInfo> nest_by_parent(std::span<const SessionInfo> sessions) {
  const auto index = index_sessions_by_id(sessions);
  std::vector<std::pair<std::string, std::vector<SessionInfo>>> groups;  // in order of first member
  std::map<std::string, std::size_t> group_of_key;
  for (const SessionInfo& s : sessions) {
    std::string key = group_key(s, index);
    const auto [it, added] = group_of_key.try_emplace(key, groups.size());
    if (added) groups.emplace_back(std::move(key), std::vector<SessionInfo>{});
    groups[it->second].second.push_back(s);
  }
  std::vector<SessionInfo> out;
  out.reserve(groups.size());
  for (auto& [key, members] : groups) {
    sort_newest_first(members);
    const auto found = index.find(key);
    SessionInfo root = found != index.end() ? found->second : members.front();
    root.subagents.clear();
    for (SessionInfo& m : members) {
      if (m.agent_session_id != root.agent_session_id) root.subagents.push_back(std::move(m));
    }
    if (std::any_of(root.subagents.begin(), root.subagents.end(), [](const auto& sub) { return sub.live; })) {
      root.live = true;
    }
    if (root.live) {
      for (SessionInfo& sub : root.subagents) sub.live = true;
    }
    out.push_back(std::move(root));
  }
  return out;
}

bool is_retained(const SessionInfo& session, SystemTime now) {
  return session.live || within_window(session.modified, now);
}

std::vector<SessionInfo> discover_sessions(const LiveSets& live, std::span<const CodexSessionFile> codex_sessions,
                                           const DiscoveryEnv& env) {
  const SystemTime now = env.clock();
  std::vector<SessionInfo> out;
  if (env.tails != nullptr && ++env.tails->pass % kFullReadEvery == 0) env.tails->by_path.clear();

  discover_claude(live, env, now, out);
  std::erase_if(out, [&](const SessionInfo& s) { return !is_retained(s, now); });

  std::vector<SessionInfo> codex;
  for (const CodexSessionFile& record : codex_sessions) {
    SessionInfo s = codex_session_info(record, TranscriptTail{}, live.live_paths);
    // Whether a record is kept does not depend on its tail, so a dropped one is never opened.
    if (!is_retained(s, now)) continue;
    codex.push_back(codex_session_info(record, read_tail(record.path, env.io), live.live_paths));
  }
  append_retained(out, std::move(codex), now);

  std::vector<SessionInfo> opencode;
  if (auto db = open_opencode_db(env.profile)) {
    auto read = read_opencode_db(*db, live.opencode_folder_counts, env.clock);
    if (env.opencode_kept != nullptr) {
      opencode = opencode_sessions_of_tick(std::move(read), *env.opencode_kept, live.opencode_folder_counts);
    } else if (read) {
      opencode = std::move(*read);
    }
  } else if (env.opencode_kept != nullptr) {
    *env.opencode_kept = OpenCodeKept{};  // no database: no OpenCode sessions
  }
  append_retained(out, std::move(opencode), now);

  if (env.tails != nullptr) {
    std::erase_if(env.tails->by_path, [&](const auto& kv) { return kv.second.pass != env.tails->pass; });
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return latest_time(a) > latest_time(b); });
  return out;
}

}  // namespace kavel::monitor
