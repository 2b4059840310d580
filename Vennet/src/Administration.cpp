// Administration requests: thin wrappers over the bulk exchanges on the information port.
// Records are byte blocks defined by the server and travel unchanged, except the user
// record's password, which is sent transformed.
#include <cstdlib>
#include <cstring>
#include <list>

#include "CommonUtilitiesLib/ServerLinkLog.h"
#include "ContentChain.h"
#include "DirectoryRecords.h"
#include "ServerEngine.h"
#include "vennet/Vennet.h"

namespace {

// Moves each node's record into the caller's list of typed records and frees the nodes.
template <class Record>
void TakeRecords(tagContentListNode* head, std::list<Record*>& list) {
  // Appends to whatever the list already holds; a null head, which stands for no records as well
  // as for a failed exchange, leaves it unchanged. The cast relies on the caller having asked for
  // records of sizeof(Record) bytes.
  while (head != nullptr) {
    tagContentListNode* next = head->next;
    list.push_back(static_cast<Record*>(head->record));
    // Only the node goes; the record now belongs to the list. It came from malloc, so it has to be
    // released with free, as FreeRecords does, and not with delete.
    std::free(head);
    head = next;
  }
}

// Appends the 32-bit id each 4-byte record holds and frees records and nodes.
void TakeIds(tagContentListNode* head, ResourceIdList& list) {
  // The ids are copied out, so unlike TakeRecords nothing of the chain outlives this loop. Each
  // record must hold at least 4 bytes, which is why both callers request a record length of 4.
  while (head != nullptr) {
    tagContentListNode* next = head->next;
    // Little-endian whatever the host's byte order: the bytes 2A 01 00 00 give 0x012A, that is
    // 298.
    list.push_back(int32_t(vndir::LoadLE32(static_cast<const uint8_t*>(head->record))));
    std::free(head->record);
    std::free(head);
    head = next;
  }
}

// Counterpart of TakeRecords. Clearing the list after the frees leaves no dangling pointers
// behind, so a second call on the same list does nothing.
template <class Record>
void FreeRecords(std::list<Record*>& list) {
  for (Record* r : list) std::free(r);
  list.clear();
}

// Chain of 4-byte little-endian ids for the seven-argument SendUserData; false (nothing
// left allocated) when memory runs out.
bool BuildIdChain(const ResourceIdList& ids, tagContentListNode*& head) {
  head = nullptr;
  // tail points at the link to fill next, first head and then the last node's next, so the chain
  // keeps the order of ids without being walked again.
  tagContentListNode** tail = &head;
  for (int32_t id : ids) {
    auto* record = static_cast<uint8_t*>(std::malloc(4));
    auto* node = static_cast<tagContentListNode*>(std::malloc(sizeof(tagContentListNode)));
    // Either allocation may be the one that failed. Neither block is in the chain yet, so both are
    // freed here (free ignores null) before FreeChain releases the earlier nodes.
    if (record == nullptr || node == nullptr) {
      std::free(record);
      std::free(node);
      vnchain::FreeChain(head);
      head = nullptr;
      ServerLinkLogWrite(4, "AddUser::no memory.");
      return false;
    }
    vndir::StoreLE32(record, uint32_t(id));
    node->next = nullptr;
    node->record = record;
    *tail = node;
    tail = &node->next;
  }
  // An empty id list also ends here, with a null head; the exchange then announces a count of 0.
  return true;
}

void SendRecordWithIds(Vennet* vn, int32_t serverId, Vennet::PROTO_CMD cmd, const void* record, size_t size,
                       const ResourceIdList& ids) {
  tagContentListNode* chain = nullptr;
  // The chain is built before the server is contacted, so running out of memory sends nothing
  // instead of a record without its ids.
  if (!BuildIdChain(ids, chain)) return;
  vn->SendUserData(serverId, cmd, record, int32_t(size), chain, 4, int32_t(ids.size()));
  // SendUserData only reads the chain and has finished with it when it returns, so it is freed
  // here whether or not the exchange succeeded.
  vnchain::FreeChain(chain);
}

// Copy of the user record with its password transformed. The whole password field is
// rewritten so no byte of the plain password stays behind the shorter transform.
tagUserInfo TransformedUser(const tagUserInfo& user) {
  // Work goes on in a copy: the caller's record is const and keeps its plain password.
  tagUserInfo copy = user;
  char plain[tagUserInfo::kPasswordSize];
  vndir::CopyCutText(plain, sizeof plain,
                     reinterpret_cast<const char*>(user.bytes + tagUserInfo::kPasswordOffset),
                     tagUserInfo::kPasswordSize);
  char hashed[tagUserInfo::kPasswordSize + 8] = {};
  ServerEngine::HashPassword(hashed, plain);
  vndir::CopyCutText(reinterpret_cast<char*>(copy.bytes + tagUserInfo::kPasswordOffset),
                     tagUserInfo::kPasswordSize, hashed, sizeof hashed);
  std::memset(plain, 0, sizeof plain);
  std::memset(hashed, 0, sizeof hashed);
  return copy;
}

}  // namespace

// The record size passed here must match the list's type, because TakeRecords casts without
// checking. The caller releases the records with DelLoginUserList.
void Vennet::RecvAllLoginUser(int32_t serverId, PROTO_CMD cmd, std::list<tagLoginUserInfo*>& list) {
  TakeRecords(RecvAllData(serverId, cmd, int32_t(sizeof(tagLoginUserInfo))), list);
}

// text travels as a single parameter: one with a space, comma or line end gives VN_PARAMETERFAIL
// before any connection is made. 0 means that the server acknowledged the command.
int Vennet::KickLoginUser(int32_t serverId, PROTO_CMD cmd, const char* text) {
  return SendDataWithParam(serverId, cmd, text);
}

void Vennet::RecvAllUser(int32_t serverId, PROTO_CMD cmd, std::list<tagUserInfo*>& list) {
  TakeRecords(RecvAllData(serverId, cmd, int32_t(sizeof(tagUserInfo))), list);
}

// Sends the transformed record first, then the resource ids as 4-byte records. There is no result:
// a null user is ignored and a failed exchange shows only in the log.
void Vennet::AddUser(int32_t serverId, PROTO_CMD cmd, const tagUserInfo* user,
                     const ResourceIdList& resources) {
  if (user == nullptr) return;
  const tagUserInfo copy = TransformedUser(*user);
  SendRecordWithIds(this, serverId, cmd, copy.bytes, sizeof copy.bytes, resources);
}

// Differs from AddUser only in the cmd the caller passes. The password is transformed here as
// well, so the record must carry it in plain form.
void Vennet::ModUser(int32_t serverId, PROTO_CMD cmd, const tagUserInfo* user,
                     const ResourceIdList& resources) {
  AddUser(serverId, cmd, user, resources);
}

int Vennet::DelUser(int32_t serverId, PROTO_CMD cmd, const char* text) {
  return SendDataWithParam(serverId, cmd, text);
}

// Appends the ids to list. A null or refused text and a failed exchange add nothing, which looks
// the same to the caller as a user without resources.
void Vennet::RecvUserResList(int32_t serverId, PROTO_CMD cmd, const char* text, ResourceIdList& list) {
  TakeIds(RecvDataWithParam(serverId, cmd, text, 4), list);
}

void Vennet::RecvAllResource(int32_t serverId, PROTO_CMD cmd, std::list<tagResourceInfo*>& list) {
  TakeRecords(RecvAllData(serverId, cmd, int32_t(sizeof(tagResourceInfo))), list);
}

// A resource has no id list, so the four-argument SendUserData is enough: command line and record,
// each acknowledged.
void Vennet::AddResource(int32_t serverId, PROTO_CMD cmd, const tagResourceInfo* resource) {
  if (resource == nullptr) return;
  SendUserData(serverId, cmd, resource->bytes, int32_t(sizeof resource->bytes));
}

void Vennet::ModResource(int32_t serverId, PROTO_CMD cmd, const tagResourceInfo* resource) {
  AddResource(serverId, cmd, resource);
}

int Vennet::DelResource(int32_t serverId, PROTO_CMD cmd, const char* text) {
  return SendDataWithParam(serverId, cmd, text);
}

void Vennet::RecvAllLogicGroup(int32_t serverId, PROTO_CMD cmd, std::list<tagLogicGroup*>& list) {
  TakeRecords(RecvAllData(serverId, cmd, int32_t(sizeof(tagLogicGroup))), list);
}

// Same exchange as AddUser, but the group's bytes go out unchanged.
void Vennet::AddLogicGroup(int32_t serverId, PROTO_CMD cmd, const tagLogicGroup* group,
                           const ResourceIdList& resources) {
  if (group == nullptr) return;
  SendRecordWithIds(this, serverId, cmd, group->bytes, sizeof group->bytes, resources);
}

void Vennet::ModLogicGroup(int32_t serverId, PROTO_CMD cmd, const tagLogicGroup* group,
                           const ResourceIdList& resources) {
  AddLogicGroup(serverId, cmd, group, resources);
}

int Vennet::DelLogicGroup(int32_t serverId, PROTO_CMD cmd, const char* text) {
  return SendDataWithParam(serverId, cmd, text);
}

// For GETLGRES, RecvDataWithParam puts the server's user name in front of text; for other commands
// text goes alone.
void Vennet::RecvLogicGroupResList(int32_t serverId, PROTO_CMD cmd, const char* text, ResourceIdList& list) {
  TakeIds(RecvDataWithParam(serverId, cmd, text, 4), list);
}

// Reads exactly sizeof info.bytes with no count in front. When the result is not 0, info may
// already be partly overwritten.
int Vennet::GetServerPropInfo(int32_t serverId, PROTO_CMD cmd, tagServerPropInfo& info) {
  return RecvData(serverId, cmd, info.bytes, int32_t(sizeof info.bytes));
}

void Vennet::ModServerPropInfo(int32_t serverId, PROTO_CMD cmd, tagServerPropInfo& info) {
  SendUserData(serverId, cmd, info.bytes, int32_t(sizeof info.bytes));
}

int Vennet::GetUserRight(int32_t serverId, PROTO_CMD cmd, const char* text) {
  return SendDataWithParam(serverId, cmd, text);
}

int Vennet::DelVideoPlan(int32_t serverId, PROTO_CMD cmd, const char* text) {
  return SendDataWithParam(serverId, cmd, text);
}

// The list must hold malloc'ed records such as those RecvAllLoginUser delivers; the same goes for
// the three functions below.
void Vennet::DelLoginUserList(std::list<tagLoginUserInfo*>& list) {
  FreeRecords(list);
}
void Vennet::DelUserList(std::list<tagUserInfo*>& list) {
  FreeRecords(list);
}
void Vennet::DelResourceList(std::list<tagResourceInfo*>& list) {
  FreeRecords(list);
}
void Vennet::DelLogicGroupList(std::list<tagLogicGroup*>& list) {
  FreeRecords(list);
}
// Ids are stored by value, so there is no memory to free per entry here or in the two functions
// below.
void Vennet::DelUserResList(ResourceIdList& list) {
  list.clear();
}
void Vennet::ClearUserResList(ResourceIdList& list) {
  list.clear();
}
void Vennet::ClearLogicGroupResList(ResourceIdList& list) {
  list.clear();
}
