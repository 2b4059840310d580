// velpo.log: the display library's debug log, open only when ddraw.cfg asks for it.
#pragma once

#include <cstdio>

#include "platform/ddraw.h"

namespace velpo {

// The DirectX name of a result code; "DDERR_UNKNOWN_CODE" for one it does not know.
const char* ResultName(HRESULT hr);

class VelpoLog {
 public:
  VelpoLog() = default;
  VelpoLog(const VelpoLog&) = delete;
  VelpoLog& operator=(const VelpoLog&) = delete;
  ~VelpoLog();
  bool Open(const char* path);  // emptied
  void Close();
  bool IsOpen() const { return m_file != nullptr; }
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One line after a DirectDraw call: its result's name, the code and the call as written.
  void Result(HRESULT hr, const char* call);

 private:
  FILE* m_file = nullptr;
};

}  // namespace velpo
