// admin SUBCOMMAND ...: the administration requests on the information port.
#include <cstring>
#include <list>
#include <type_traits>

#include "CliArgs.h"
#include "Commands.h"
#include "ProtocolText.h"
#include "ResultText.h"

namespace qorcli {

namespace P = VennetProto;

namespace {

// A record whose layout only the server knows: its index, size, printable text and hex.
Record OpaqueRecord(int64_t index, const uint8_t* bytes, size_t size) {
  Record r;
  // Text and hex are made from the same bytes, so anything that must stay hidden has to be blanked
  // before this call.
  r.Add("index", index)
      .Add("size", static_cast<int64_t>(size))
      .Add("text", PrintableRuns(bytes, size))
      .Add("hex", HexBytes(bytes, size));
  return r;
}

template <typename T, typename Fetch, typename Free>
Runner ListRunner(Fetch fetch, Free release) {
  // The returned runner holds copies of both callables and does no work until it is called with a
  // session. It fetches, prints and then releases, in that order, because the list holds pointers
  // to records that release gives back.
  return [fetch, release](Session& session, Printer& printer, std::string*) {
    std::list<T*> list;
    fetch(session.Link(), session.ServerId(), list);
    int64_t index = 0;
    for (const T* rec : list) {
      // Null entries are skipped without using up an index, so the printed indexes have no gaps.
      if (rec == nullptr) continue;
      // The size comes from the record type at compile time. Working on a local copy lets the
      // bytes be changed before printing while the fetched record stays as it was.
      uint8_t bytes[sizeof(rec->bytes)];
      std::memcpy(bytes, rec->bytes, sizeof(bytes));
      // A user record carries a password; it is never shown.
      if constexpr (std::is_same_v<T, tagUserInfo>) {
        // Zeroing instead of cutting keeps the record's size and the offsets of all later bytes in
        // the hex output. It has to come before OpaqueRecord, which would show the password in
        // both text and hex.
        std::memset(bytes + tagUserInfo::kPasswordOffset, 0, tagUserInfo::kPasswordSize);
      }
      printer.Print(OpaqueRecord(index++, bytes, sizeof(bytes)));
    }
    release(session.Link(), list);
    return kExitOk;
  };
}

using ParamCall = int (Vennet::*)(int32_t, P::PROTO_CMD, const char*);

// One request that takes a single text argument and answers with nothing but a result code. Such
// requests differ only in the member function and command code, so a new one needs just a row in
// kParamOps.
struct ParamOp {
  const char* name;
  const char* what;  // the argument, for messages
  ParamCall call;
  P::PROTO_CMD cmd;
};

// The table has static storage, so a runner may keep a pointer to a row after MakeAdmin has
// returned.
const ParamOp kParamOps[] = {
    {"kick", "user name", &Vennet::KickLoginUser, P::KILLUSER},
    {"del-user", "user name", &Vennet::DelUser, P::DELUSER},
    {"del-resource", "resource", &Vennet::DelResource, P::DELRESOURCE},
    {"del-logic-group", "logic group", &Vennet::DelLogicGroup, P::DELLOGICGROUP},
    {"del-video-plan", "video plan", &Vennet::DelVideoPlan, P::DELVIDEOPLAN},
    {"user-right", "user name", &Vennet::GetUserRight, P::GETUSERRIGHT},
};

// The message has two wordings, for none and for one, which fits the two values of n used by
// MakeAdmin.
bool WantArgs(const std::string& sub, const std::vector<std::string>& rest, size_t n, std::string* error) {
  if (rest.size() == n) return true;
  *error = "admin " + sub + (n == 0 ? " takes no arguments" : " takes one argument");
  return false;
}

}  // namespace

// Only checks the arguments and builds a runner; the server is not contacted until that runner is
// called. When it returns false, *error says why and *out is unchanged.
bool MakeAdmin(const std::vector<std::string>& args, Runner* out, std::string* error) {
  if (args.empty()) {
    *error = "admin needs a request (login-users, users, resources, logic-groups, server-props, ...)";
    return false;
  }
  const std::string& sub = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());

  // The four list requests differ only in record type and in the pair of calls given to
  // ListRunner. Fetch and release must belong to the same type, since the release call takes back
  // what the fetch call put in the list.
  if (sub == "login-users") {
    if (!WantArgs(sub, rest, 0, error)) return false;
    *out = ListRunner<tagLoginUserInfo>(
        [](Vennet* vn, int32_t id, std::list<tagLoginUserInfo*>& l) {
          vn->RecvAllLoginUser(id, P::GETLOGINUSERLIST, l);
        },
        [](Vennet* vn, std::list<tagLoginUserInfo*>& l) { vn->DelLoginUserList(l); });
    return true;
  }
  if (sub == "users") {
    if (!WantArgs(sub, rest, 0, error)) return false;
    *out = ListRunner<tagUserInfo>(
        [](Vennet* vn, int32_t id, std::list<tagUserInfo*>& l) { vn->RecvAllUser(id, P::GETUSERLIST, l); },
        [](Vennet* vn, std::list<tagUserInfo*>& l) { vn->DelUserList(l); });
    return true;
  }
  if (sub == "resources") {
    if (!WantArgs(sub, rest, 0, error)) return false;
    *out = ListRunner<tagResourceInfo>(
        [](Vennet* vn, int32_t id, std::list<tagResourceInfo*>& l) {
          vn->RecvAllResource(id, P::GETRESOURCELIST, l);
        },
        [](Vennet* vn, std::list<tagResourceInfo*>& l) { vn->DelResourceList(l); });
    return true;
  }
  if (sub == "logic-groups") {
    if (!WantArgs(sub, rest, 0, error)) return false;
    *out = ListRunner<tagLogicGroup>(
        [](Vennet* vn, int32_t id, std::list<tagLogicGroup*>& l) {
          vn->RecvAllLogicGroup(id, P::GETLOGICGROUPLIST, l);
        },
        [](Vennet* vn, std::list<tagLogicGroup*>& l) { vn->DelLogicGroupList(l); });
    return true;
  }
  if (sub == "server-props") {
    if (!WantArgs(sub, rest, 0, error)) return false;
    *out = [](Session& session, Printer& printer, std::string* err) {
      // Zeroed first, so bytes the call does not fill are printed as zeros and not as leftovers
      // from the stack.
      tagServerPropInfo info{};
      const int rc = session.Link()->GetServerPropInfo(session.ServerId(), P::GETSERVERPROPINFO, info);
      if (rc != VN_SUCCESS) {
        *err = std::string("cannot read the server properties: ") + VnCodeText(rc);
        return kExitFailure;
      }
      // There is a single record, so its index is fixed at 0.
      printer.Print(OpaqueRecord(0, info.bytes, sizeof(info.bytes)));
      return kExitOk;
    };
    return true;
  }
  if (sub == "user-resources" || sub == "group-resources") {
    if (!WantArgs(sub, rest, 1, error)) return false;
    const bool user = sub == "user-resources";
    if (!CheckParameter(user ? "the user name" : "the logic group", rest[0], error)) return false;
    // Copied and captured by value, because the runner is called later and must not depend on the
    // caller's argument list.
    const std::string param = rest[0];
    *out = [user, param](Session& session, Printer& printer, std::string*) {
      ResourceIdList ids;
      if (user) {
        session.Link()->RecvUserResList(session.ServerId(), P::GETUSERRESLIST, param.c_str(), ids);
      } else {
        session.Link()->RecvLogicGroupResList(session.ServerId(), P::GETRESINGROUP, param.c_str(), ids);
      }
      // Prints one record per id; an empty list prints none and still counts as success.
      for (int32_t id : ids) {
        Record r;
        r.Add("id", int64_t{id});
        printer.Print(r);
      }
      // The list goes back through the call that matches the one that filled it, and only after
      // the ids have been printed.
      if (user) {
        session.Link()->ClearUserResList(ids);
      } else {
        session.Link()->ClearLogicGroupResList(ids);
      }
      return kExitOk;
    };
    return true;
  }
  // Reached only when no request above matched. The comparison is by content, as sub is a
  // std::string, and names must match in full and in case.
  for (const ParamOp& op : kParamOps) {
    if (sub != op.name) continue;
    if (!WantArgs(sub, rest, 1, error)) return false;
    if (!CheckParameter(std::string("the ") + op.what, rest[0], error)) return false;
    const std::string param = rest[0];
    const ParamOp* chosen = &op;
    *out = [chosen, param](Session& session, Printer& printer, std::string* err) {
      // Calls the member function of the chosen row. For "kick bob" this is KickLoginUser with
      // KILLUSER and "bob".
      const int rc = (session.Link()->*(chosen->call))(session.ServerId(), chosen->cmd, param.c_str());
      if (rc != VN_SUCCESS) {
        *err = std::string("admin ") + chosen->name + " " + param + " failed: " + VnCodeText(rc);
        return kExitFailure;
      }
      // The call returns no data of its own, so the record repeats the target and the request to
      // make the output readable on its own.
      Record r;
      r.Add("target", param).Add("request", chosen->name).Add("result", "ok");
      printer.Print(r);
      return kExitOk;
    };
    return true;
  }
  *error = "unknown admin request \"" + sub + "\" (try --help)";
  return false;
}

}  // namespace qorcli
