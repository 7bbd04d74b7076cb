/*
 * tclhelp.h --
 *
 *	The project's small helpers around Tcl's C API: an owning reference
 *	to a Tcl value, a dynamic string that frees itself, an owner for
 *	memory from Tcl's allocator, and the conversion of text between
 *	UTF-8 and the system encoding. The conversions to and from
 *	Windows's UTF-16 are in tclhelp_win.h, for the Windows files alone.
 */

#ifndef STOWCASK_COMMON_TCLHELP_H
#define STOWCASK_COMMON_TCLHELP_H

#include "common/tclengine.h"

#include <tcl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tclhelp {

/* Holds one reference to a Tcl value; releases it when it goes. */
class ObjRef {
public:
    ObjRef() = default;
    explicit ObjRef(Tcl_Obj *obj) : obj_(obj)
    {
        if (obj_ != nullptr) {
            Tcl_IncrRefCount(obj_);
        }
    }
    ObjRef(const ObjRef &other) : ObjRef(other.obj_) {}
    ObjRef(ObjRef &&other) noexcept : obj_(std::exchange(other.obj_, nullptr))
    {}
    ObjRef &operator=(ObjRef other) noexcept
    {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~ObjRef()
    {
        if (obj_ != nullptr) {
            Tcl_DecrRefCount(obj_);
        }
    }
    Tcl_Obj *get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    Tcl_Obj *obj_ = nullptr;
};

/* A Tcl_DString that is initialised and freed with its scope. */
class DString {
public:
    DString() { Tcl_DStringInit(&ds_); }
    ~DString() { Tcl_DStringFree(&ds_); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;
    Tcl_DString *get() { return &ds_; }
    std::string_view view() const
    {
        return std::string_view(Tcl_DStringValue(&ds_),
                                static_cast<size_t>(Tcl_DStringLength(&ds_)));
    }

private:
    Tcl_DString ds_;
};

/* Frees memory that came from Tcl_Alloc. */
struct TclFree {
    void operator()(void *p) const { Tcl_Free(static_cast<char *>(p)); }
};
template <typename T> using TclPtr = std::unique_ptr<T, TclFree>;

/* Text in UTF-8 from text in the system encoding, and back. */
inline std::string FromSystem(std::string_view native)
{
    DString ds;
    Tcl_ExternalToUtfDString(nullptr, native.data(),
                             static_cast<int>(native.size()), ds.get());
    return std::string(ds.view());
}

inline std::string ToSystem(std::string_view utf)
{
    DString ds;
    Tcl_UtfToExternalDString(nullptr, utf.data(), static_cast<int>(utf.size()),
                             ds.get());
    return std::string(ds.view());
}

/*
 * A Tcl value from stored UTF-8 bytes (a NUL byte becomes the
 * interpreter's form of NUL).
 */
inline Tcl_Obj *FromUtf8(std::string_view bytes)
{
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    DString ds;
    Tcl_ExternalToUtfDString(utf8, bytes.data(), static_cast<int>(bytes.size()),
                             ds.get());
    return Tcl_NewStringObj(ds.view().data(),
                            static_cast<int>(ds.view().size()));
}

/*
 * The text of a Tcl value as plain UTF-8 bytes, to store or to compare
 * with stored names (the interpreter's form of NUL becomes a NUL byte):
 * the inverse of FromUtf8.
 */
inline std::string ToUtf8(Tcl_Obj *obj)
{
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(obj, &length);
    DString ds;
    Tcl_UtfToExternalDString(utf8, text, length, ds.get());
    return std::string(ds.view());
}

} // namespace tclhelp

#endif /* STOWCASK_COMMON_TCLHELP_H */
