// system.classes.registry.cpp: the class registry, class groups and designer registration.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "system.classes.hpp"
#include "system.packages.hpp"

namespace sys::classes {

namespace {

struct TGroup {
  TClass Head;
  int Count;
};

// GroupDescendentsWith(Class, GroupClass), resolved to the head of GroupClass's group at the call.
struct TRule {
  TClass Class;
  TClass GroupClass;
  TClass Head;
};

struct TEntry {
  TClass Class;
  int Count;
  TClass Group;  // the head of its group, or null
};

struct NameHashFn {
  using is_transparent = void;
  std::size_t operator()(std::string_view AName) const noexcept { return NameHash(AName); }
};
struct NameEqFn {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const noexcept { return SameName(A, B); }
};

class TRegistry {
 public:
  std::mutex Lock;
  std::vector<TGroup> Groups;
  std::vector<TRule> Rules;  // in call order; the last rule for a class decides
  std::unordered_map<String, std::vector<TEntry>, NameHashFn, NameEqFn> Classes;
  TClass ActiveClass = nullptr;
  TClass ActiveHead = nullptr;
  TRegisterComponentsProc ComponentsProc;

  bool IsHead(TClass AClass) const noexcept {
    return std::any_of(Groups.begin(), Groups.end(), [&](const TGroup& g) { return g.Head == AClass; });
  }

  TClass GroupOf(TClass AClass) const noexcept {
    for (TClass c = AClass; c; c = c->ClassParent()) {
      if (IsHead(c)) return c;
      for (auto it = Rules.rbegin(); it != Rules.rend(); ++it)
        if (it->Class == c) return it->Head;
    }
    return nullptr;
  }

  // Group membership follows inheritance, so every change to groups or rules regroups the
  // registered classes, whenever they were registered.
  void Regroup() noexcept {
    for (auto& [name, entries] : Classes)
      for (TEntry& e : entries) e.Group = GroupOf(e.Class);
  }

  TEntry* Find(TClass AClass) noexcept {
    auto it = Classes.find(std::string_view(AClass->ClassName()));
    if (it == Classes.end()) return nullptr;
    for (TEntry& e : it->second)
      if (e.Class == AClass) return &e;
    return nullptr;
  }

  TClass Lookup(std::string_view AName) const noexcept {
    auto it = Classes.find(AName);
    if (it == Classes.end()) return nullptr;
    TClass ungrouped = nullptr;
    for (const TEntry& e : it->second) {
      if (ActiveHead && e.Group == ActiveHead) return e.Class;
      if (!e.Group && !ungrouped) ungrouped = e.Class;
    }
    return ungrouped;
  }
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

void CheckPersistent(TClass AClass) {
  if (!AClass) throw EFilerError("Cannot register a nil class");
  if (!AClass->InheritsFrom(TPersistent::StaticClass()))
    throw EFilerError(String(AClass->ClassName()) + " is not a persistent class");
}

[[noreturn]] void RaiseNoGroup(TClass AClass) {
  throw EFilerError(String(AClass ? AClass->ClassName() : "nil") + " not in a class registration group");
}

}  // namespace

void RegisterClass(TClass AClass) {
  CheckPersistent(AClass);
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  if (TEntry* e = r.Find(AClass)) {
    ++e->Count;
    packages::RecordUndo([AClass] { UnRegisterClass(AClass); });
    return;
  }
  TClass group = r.GroupOf(AClass);
  std::vector<TEntry>& entries = r.Classes[String(AClass->ClassName())];
  for (const TEntry& e : entries)
    if (!e.Group || !group || e.Group == group)
      throw EFilerError("A class named " + String(AClass->ClassName()) + " already exists");
  entries.push_back(TEntry{AClass, 1, group});
  packages::RecordUndo([AClass] { UnRegisterClass(AClass); });
}

void RegisterClasses(std::initializer_list<TClass> AClasses) {
  for (TClass c : AClasses) RegisterClass(c);
}

void UnRegisterClass(TClass AClass) {
  if (!AClass) return;
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  auto it = r.Classes.find(std::string_view(AClass->ClassName()));
  if (it == r.Classes.end()) return;
  auto& entries = it->second;
  auto e = std::find_if(entries.begin(), entries.end(), [&](const TEntry& x) { return x.Class == AClass; });
  if (e == entries.end() || --e->Count > 0) return;
  entries.erase(e);
  if (entries.empty()) r.Classes.erase(it);
}

void UnRegisterClasses(std::initializer_list<TClass> AClasses) {
  for (TClass c : AClasses) UnRegisterClass(c);
}

TClass GetClass(std::string_view AClassName) {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  return r.Lookup(AClassName);
}

TClass FindClass(std::string_view AClassName) {
  TClass c = GetClass(AClassName);
  if (!c) throw EClassNotFound("Class " + String(AClassName) + " not found");
  return c;
}

void StartClassGroup(TClass AClass) {
  CheckPersistent(AClass);
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  auto g = std::find_if(r.Groups.begin(), r.Groups.end(), [&](const TGroup& x) { return x.Head == AClass; });
  if (g == r.Groups.end()) {
    r.Groups.push_back(TGroup{AClass, 1});
    r.Regroup();
  } else {
    ++g->Count;
  }
  packages::RecordUndo([AClass] { RemoveClassGroup(AClass); });
}

void RemoveClassGroup(TClass AClass) {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  auto g = std::find_if(r.Groups.begin(), r.Groups.end(), [&](const TGroup& x) { return x.Head == AClass; });
  if (g == r.Groups.end() || --g->Count > 0) return;
  r.Groups.erase(g);
  std::erase_if(r.Rules, [&](const TRule& x) { return x.Head == AClass; });
  if (r.ActiveHead == AClass) {
    r.ActiveHead = nullptr;
    r.ActiveClass = nullptr;
  }
  r.Regroup();
}

TClass ActivateClassGroup(TClass AClass) {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  TClass head = AClass ? r.GroupOf(AClass) : nullptr;
  if (!head) RaiseNoGroup(AClass);
  TClass previous = r.ActiveClass;
  r.ActiveClass = AClass;
  r.ActiveHead = head;
  // Unloading the package gives the activation back to the class active before, while its group lasts.
  if (previous)
    packages::RecordUndo([previous] {
      if (ClassGroupOf(previous)) ActivateClassGroup(previous);
    });
  return previous;
}

void GroupDescendentsWith(TClass AClass, TClass AClassGroup) {
  CheckPersistent(AClass);
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  TClass head = AClassGroup ? r.GroupOf(AClassGroup) : nullptr;
  if (!head) RaiseNoGroup(AClassGroup);
  r.Rules.push_back(TRule{AClass, AClassGroup, head});
  r.Regroup();
  packages::RecordUndo([AClass, AClassGroup] { UnGroupDescendentsWith(AClass, AClassGroup); });
}

void UnGroupDescendentsWith(TClass AClass, TClass AClassGroup) {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  for (auto it = r.Rules.rbegin(); it != r.Rules.rend(); ++it)
    if (it->Class == AClass && it->GroupClass == AClassGroup) {
      r.Rules.erase(std::next(it).base());
      r.Regroup();
      return;
    }
}

TClass ClassGroupOf(TClass AClass) {
  if (!AClass) return nullptr;
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  return r.GroupOf(AClass);
}

TClass ClassGroupOf(const TObject* AInstance) {
  return AInstance ? ClassGroupOf(AInstance->ClassType()) : nullptr;
}

void RegisterComponents(const String& APage, std::span<const TClass> AClasses) {
  for (TClass c : AClasses)
    if (!c || !c->InheritsFrom(TComponent::StaticClass()))
      throw EComponentError(String(c ? c->ClassName() : "nil") + " is not a component class");
  TRegisterComponentsProc proc = GetRegisterComponentsProc();
  if (!proc) throw EComponentError("Invalid component registration");
  proc(APage, AClasses);
}

void RegisterComponents(const String& APage, std::initializer_list<TClass> AClasses) {
  RegisterComponents(APage, std::span<const TClass>(AClasses.begin(), AClasses.size()));
}

TRegisterComponentsProc SetRegisterComponentsProc(TRegisterComponentsProc AProc) {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  std::swap(r.ComponentsProc, AProc);
  return AProc;
}

TRegisterComponentsProc GetRegisterComponentsProc() {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  return r.ComponentsProc;
}

}  // namespace sys::classes
