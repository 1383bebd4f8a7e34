// system.classes.registry.cpp: the class registry, class groups and designer registration.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "system.classes.hpp"
#include "system.packages.hpp"

namespace sys::classes {

namespace {

// Every registering call gets a token. The plain undo calls take back the latest token; the undo a
// package's ledger runs takes back its own token, and does nothing when the package's finalisation
// already undid the call itself.
using TToken = std::uint64_t;

void EraseToken(std::vector<TToken>& ATokens, TToken AToken) noexcept {
  auto it = std::find(ATokens.begin(), ATokens.end(), AToken);
  if (it != ATokens.end()) ATokens.erase(it);
}

struct TGroup {
  TClass Head;
  std::vector<TToken> Tokens;
};

// GroupDescendentsWith(Class, GroupClass), resolved to the head of GroupClass's group at the call.
struct TRule {
  TClass Class;
  TClass GroupClass;
  TClass Head;
  TToken Token;
};

struct TEntry {
  TClass Class;
  std::vector<TToken> Tokens;
  TClass Group;  // the head of its group, or null
};

class TRegistry {
 public:
  // The methods below never take this lock; the free functions hold it around them. std::mutex is
  // not recursive, so a method that locked here would deadlock its caller.
  std::mutex Lock;
  std::vector<TGroup> Groups;
  std::vector<TRule> Rules;  // in call order; the last rule for a class decides
  // One name can hold several classes, as long as their groups kept them apart when they were
  // registered. That is why each name maps to a vector.
  std::unordered_map<String, std::vector<TEntry>, TNameHash, TNameEqual> Classes;
  TClass ActiveClass = nullptr;
  TClass ActiveHead = nullptr;
  // Names the activation now in force, so that an undo can tell whether it is still its own; 0
  // matches no recorded undo.
  TToken ActiveToken = 0;
  TToken LastToken = 0;
  TRegisterComponentsProc ComponentsProc;

  // Increments first, so the first token is 1 and 0 stays free to mean "the latest" in the removal
  // methods.
  TToken NewToken() noexcept { return ++LastToken; }

  bool IsHead(TClass AClass) const noexcept {
    return std::any_of(Groups.begin(), Groups.end(), [&](const TGroup& g) { return g.Head == AClass; });
  }

  std::vector<TGroup>::iterator FindGroup(TClass AHead) noexcept {
    return std::find_if(Groups.begin(), Groups.end(), [&](const TGroup& g) { return g.Head == AHead; });
  }

  // Walks from the class up to the root, and the nearest ancestor with an answer decides; at one
  // level, being a head beats a rule. If B descends from head A and a rule ties B to head X, B
  // yields X, because B is examined before A.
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

  // The name only narrows the search. The pointer comparison decides, since another class may
  // share the name.
  TEntry* Find(TClass AClass) noexcept {
    auto it = Classes.find(std::string_view(AClass->ClassName()));
    if (it == Classes.end()) return nullptr;
    for (TEntry& e : it->second)
      if (e.Class == AClass) return &e;
    return nullptr;
  }

  // Takes back one registration: AToken, or the latest when AToken is 0.
  void Unregister(TClass AClass, TToken AToken) noexcept {
    auto it = Classes.find(std::string_view(AClass->ClassName()));
    if (it == Classes.end()) return;
    auto& entries = it->second;
    auto e = std::find_if(entries.begin(), entries.end(), [&](const TEntry& x) { return x.Class == AClass; });
    if (e == entries.end()) return;
    // A stored entry has at least one token, which pop_back relies on. With tokens 5 and 8, a call
    // with 0 removes 8 and the class stays; undoing 5 then empties the list and drops the entry.
    if (AToken)
      EraseToken(e->Tokens, AToken);
    else
      e->Tokens.pop_back();
    if (!e->Tokens.empty()) return;
    entries.erase(e);
    // Must come last, because entries refers to the vector that this erase destroys.
    if (entries.empty()) Classes.erase(it);
  }

  void RemoveGroup(TClass AHead, TToken AToken) noexcept {
    auto g = FindGroup(AHead);
    if (g == Groups.end()) return;
    if (AToken)
      EraseToken(g->Tokens, AToken);
    else
      g->Tokens.pop_back();
    if (!g->Tokens.empty()) return;
    Groups.erase(g);
    // Rules hold the resolved head, so those pointing at the removed group go with it. Otherwise
    // GroupOf would keep returning a head that is no longer in Groups.
    std::erase_if(Rules, [&](const TRule& x) { return x.Head == AHead; });
    if (ActiveHead == AHead) {
      ActiveHead = nullptr;
      ActiveClass = nullptr;
      ActiveToken = 0;
    }
    // Former members fall back to a group found further up their ancestry or through another rule,
    // or become ungrouped.
    Regroup();
  }

  void RemoveRule(TClass AClass, TClass AClassGroup, TToken AToken) noexcept {
    // Searches from the newest rule, so without a token the latest matching call is the one
    // undone.
    for (auto it = Rules.rbegin(); it != Rules.rend(); ++it)
      if (it->Class == AClass && it->GroupClass == AClassGroup && (!AToken || it->Token == AToken)) {
        // base() of a reverse iterator points one element past the one it denotes. With three
        // rules and the match at index 2, it.base() is the end, while next(it).base() is index 2.
        Rules.erase(std::next(it).base());
        Regroup();
        // The erase invalidates the iterators, so the loop must not go on.
        return;
      }
  }

  // Regrouping after registration can leave two visible classes of one name; then the active
  // group's class wins over an ungrouped one, and the earlier registered among equals.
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

// The local static is built on first use, so classes may be registered from static initialisers in
// other units, whatever order those run in.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

void CheckPersistent(TClass AClass) {
  if (!AClass) throw EFilerError("Cannot register a nil class");
  if (!AClass->InheritsFrom(TPersistent::StaticClass()))
    throw EFilerError(String(AClass->ClassName()) + " is not a persistent class");
}

// Accepts null because callers come here for a null class too. They still hold the lock, which
// their lock_guard releases as the exception unwinds.
[[noreturn]] void RaiseNoGroup(TClass AClass) {
  throw EFilerError(String(AClass ? AClass->ClassName() : "nil") + " not in a class registration group");
}

}  // namespace

// Registering the same class again adds a token instead of failing, so it takes as many undos to
// remove it.
void RegisterClass(TClass AClass) {
  CheckPersistent(AClass);
  TRegistry& r = Registry();
  TToken token;
  {
    std::lock_guard lock(r.Lock);
    token = r.NewToken();
    if (TEntry* e = r.Find(AClass)) {
      e->Tokens.push_back(token);
    } else {
      TClass group = r.GroupOf(AClass);
      std::vector<TEntry>& entries = r.Classes[String(AClass->ClassName())];
      // An ungrouped class clashes with any namesake, while two grouped ones clash only within one
      // group: a name may exist once in group A and once in group B. A vector just created by the
      // lookup above is empty, so a throw here leaves no empty name behind.
      for (const TEntry& e : entries)
        if (!e.Group || !group || e.Group == group)
          throw EFilerError("A class named " + String(AClass->ClassName()) + " already exists");
      entries.push_back(TEntry{AClass, {token}, group});
    }
  }
  // Recorded only after success and outside the locked scope; the closure takes the lock itself
  // when it runs.
  packages::RecordUndo([AClass, token] {
    std::lock_guard lock(Registry().Lock);
    Registry().Unregister(AClass, token);
  });
}

// Stops at the first class that throws; those before it stay registered.
void RegisterClasses(std::initializer_list<TClass> AClasses) {
  for (TClass c : AClasses) RegisterClass(c);
}

void UnRegisterClass(TClass AClass) {
  if (!AClass) return;
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  r.Unregister(AClass, 0);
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
  TToken token;
  {
    std::lock_guard lock(r.Lock);
    token = r.NewToken();
    auto g = r.FindGroup(AClass);
    // Opening an existing group again only adds a token. Membership is unchanged, so regrouping is
    // needed just for a new head.
    if (g != r.Groups.end()) {
      g->Tokens.push_back(token);
    } else {
      r.Groups.push_back(TGroup{AClass, {token}});
      r.Regroup();
    }
  }
  packages::RecordUndo([AClass, token] {
    std::lock_guard lock(Registry().Lock);
    Registry().RemoveGroup(AClass, token);
  });
}

// Heads are compared as pointers, so null or a class that heads no group is ignored.
void RemoveClassGroup(TClass AClass) {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  r.RemoveGroup(AClass, 0);
}

// Any class inside a group may be passed, not just its head. The previous class is returned, null
// if there was none; passing null back raises an error.
TClass ActivateClassGroup(TClass AClass) {
  TRegistry& r = Registry();
  TClass previous, previousHead;
  TToken token;
  {
    std::lock_guard lock(r.Lock);
    TClass head = AClass ? r.GroupOf(AClass) : nullptr;
    if (!head) RaiseNoGroup(AClass);
    previous = r.ActiveClass;
    previousHead = r.ActiveHead;
    token = r.NewToken();
    r.ActiveClass = AClass;
    r.ActiveHead = head;
    r.ActiveToken = token;
  }
  // Unloading the package gives back the activation it found, unless someone activated since.
  packages::RecordUndo([previous, previousHead, token] {
    TRegistry& reg = Registry();
    std::lock_guard lock(reg.Lock);
    if (reg.ActiveToken != token) return;
    // The earlier group may have been removed in the meantime. Its head is then no longer valid as
    // an active group, so none is left active.
    bool alive = previousHead && reg.IsHead(previousHead);
    reg.ActiveClass = alive ? previous : nullptr;
    reg.ActiveHead = alive ? previousHead : nullptr;
    reg.ActiveToken = 0;
  });
  return previous;
}

void GroupDescendentsWith(TClass AClass, TClass AClassGroup) {
  CheckPersistent(AClass);
  TRegistry& r = Registry();
  TToken token;
  {
    std::lock_guard lock(r.Lock);
    // AClassGroup may be any member of a group. If it descends from head A, the rule stores A as
    // the head but keeps AClassGroup, which RemoveRule matches on.
    TClass head = AClassGroup ? r.GroupOf(AClassGroup) : nullptr;
    if (!head) RaiseNoGroup(AClassGroup);
    token = r.NewToken();
    r.Rules.push_back(TRule{AClass, AClassGroup, head, token});
    r.Regroup();
  }
  packages::RecordUndo([AClass, AClassGroup, token] {
    std::lock_guard lock(Registry().Lock);
    Registry().RemoveRule(AClass, AClassGroup, token);
  });
}

void UnGroupDescendentsWith(TClass AClass, TClass AClassGroup) {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  r.RemoveRule(AClass, AClassGroup, 0);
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

// Lists classes in order of registration, which the hash map does not keep. Tokens are appended in
// rising order, so front() is the oldest registration still standing: with 5 and 8, undoing 5
// makes the class sort as 8. The last field tells whether a lookup of the name would now return
// this class.
std::vector<TRegisteredClass> GetRegisteredClasses() {
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  std::vector<std::pair<TToken, TRegisteredClass>> found;
  for (auto& [name, entries] : r.Classes)
    for (const TEntry& e : entries)
      found.push_back({e.Tokens.front(), TRegisteredClass{e.Class, e.Group, r.Lookup(name) == e.Class}});
  std::sort(found.begin(), found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<TRegisteredClass> result;
  result.reserve(found.size());
  for (auto& f : found) result.push_back(f.second);
  return result;
}

void RegisterComponents(const String& APage, std::span<const TClass> AClasses) {
  // The whole list is checked before the callback runs, so one bad class means that none is handed
  // over.
  for (TClass c : AClasses)
    if (!c || !c->InheritsFrom(TComponent::StaticClass()))
      throw EComponentError(String(c ? c->ClassName() : "nil") + " is not a component class");
  // Works on a copy taken under the lock and calls it unlocked, so the callback can itself use the
  // registry.
  TRegisterComponentsProc proc = GetRegisterComponentsProc();
  if (!proc) throw EComponentError("Invalid component registration");
  proc(APage, AClasses);
}

void RegisterComponents(const String& APage, std::initializer_list<TClass> AClasses) {
  RegisterComponents(APage, std::span<const TClass>(AClasses.begin(), AClasses.size()));
}

// After the swap AProc holds the former callback, which lets a caller put it back later.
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
