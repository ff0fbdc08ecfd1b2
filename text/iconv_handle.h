#pragma once
// One owner for a glibc iconv descriptor, and the charset names the project converts between.

#include <iconv.h>

// Code page 936 as glibc names it: 0x80 is the euro sign, U+3000 is A1 A1.
inline constexpr const char* kIconvCodePage936 = "CP936";
// glibc's own UCS-4: wchar_t units in host order, one per character.
inline constexpr const char* kIconvUcs4 = "WCHAR_T";
static_assert(sizeof(wchar_t) == 4, "WCHAR_T is UCS-4");

class IconvHandle {
  public:
    IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid())
            iconv_close(handle_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    // False when iconv knows either name not, or cannot convert between them.
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

  private:
    iconv_t handle_;
};
