/*
 * winres_cmd.cpp --
 *
 *	"_stowcask_peresources", the wrapping tool's access to the resource
 *	rewrite: it reads a Windows stub and the files named by the resource
 *	options and returns the stub's bytes with the new resources, for the
 *	tool to write as the head of its output.
 */

#include "winres/winres.h"
#include "winres/winres_cmd.h"

#include <string>

namespace {

/* Reads a whole file as bytes; false with the interpreter's message. */
bool ReadFile(Tcl_Interp *interp, Tcl_Obj *path, std::string &out)
{
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, path, "r", 0);
    if (chan == nullptr) {
        return false;
    }
    Tcl_Obj *data = Tcl_NewObj();
    Tcl_IncrRefCount(data);
    bool ok = Tcl_SetChannelOption(interp, chan, "-translation", "binary") == TCL_OK
              && Tcl_ReadChars(chan, data, -1, 0) >= 0;
    if (!ok) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("error reading \"%s\": %s",
                Tcl_GetString(path), Tcl_PosixError(interp)));
    }
    Tcl_Close(nullptr, chan);
    int length;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(data, &length);
    out.assign(reinterpret_cast<char *>(bytes), static_cast<size_t>(length));
    Tcl_DecrRefCount(data);
    return ok;
}

/* A Tcl string as UTF-8 bytes. */
std::string Utf8(Tcl_Obj *obj)
{
    static Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8, Tcl_GetString(obj), -1, &ds);
    std::string out(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return out;
}

int Fail(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    Tcl_SetErrorCode(interp, "STOWCASK", "RESOURCES", nullptr);
    return TCL_ERROR;
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * Et_PeResourcesCmd --
 *
 *	"_stowcask_peresources stub outname revision ?option value ...?"
 *	with the options -icon file.ico, -manifest file.xml, -versioninfo
 *	file (Key=Value lines) and -version Key=Value (repeatable, applied
 *	after the file). Version strings not given default to: FileVersion
 *	the revision, ProductVersion the FileVersion, ProductName,
 *	FileDescription and InternalName the output's name without extension,
 *	OriginalFilename the output's file name.
 *
 * Results:
 *	The stub's bytes with the resources rewritten, as a byte array; an
 *	error naming the file at fault and what is wrong with it.
 *
 * Side effects:
 *	None: the stub and the other files are only read.
 *
 *----------------------------------------------------------------------
 */

int Et_PeResourcesCmd(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4 || (objc - 4) % 2 != 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "stub outname revision ?option value ...?");
        return TCL_ERROR;
    }
    std::string outname = Utf8(objv[2]);
    std::string tail = outname.substr(outname.find_last_of("/\\") == std::string::npos
                                      ? 0 : outname.find_last_of("/\\") + 1);
    std::string root = tail.substr(0, tail.rfind('.') == 0 || tail.rfind('.') == std::string::npos
                                   ? tail.size() : tail.rfind('.'));
    winres::VersionStrings version = {
        {"FileDescription", root}, {"InternalName", root},
        {"OriginalFilename", tail}, {"ProductName", root},
    };
    winres::Changes changes;
    winres::VersionStrings given;
    std::vector<std::string> pairs;
    try {
        for (int i = 4; i < objc; i += 2) {
            std::string option = Tcl_GetString(objv[i]);
            std::string what = option.substr(1) + " file \"" + Tcl_GetString(objv[i + 1]) + "\"";
            std::string bytes;
            if (option == "-version") {
                pairs.push_back(Utf8(objv[i + 1]));
                continue;
            }
            if (option != "-icon" && option != "-manifest" && option != "-versioninfo") {
                return Fail(interp, "bad option \"" + option
                            + "\": must be -icon, -manifest, -version or -versioninfo");
            }
            if (!ReadFile(interp, objv[i + 1], bytes)) {
                return TCL_ERROR;
            }
            try {
                if (option == "-icon") {
                    changes.icon = winres::ParseIco(bytes);
                } else if (option == "-manifest") {
                    winres::CheckManifest(bytes);
                    changes.manifest = bytes;
                } else {
                    for (auto &[key, value] : winres::ParseVersionFile(bytes)) {
                        given[key] = value;
                    }
                }
            } catch (const winres::Error &e) {
                throw winres::Error(what + ": " + e.what());
            }
        }
        for (const std::string &pair : pairs) {
            size_t eq = pair.find('=');
            if (eq == std::string::npos) {
                throw winres::Error("-version \"" + pair + "\" is not Key=Value");
            }
            given[winres::VersionKey(pair.substr(0, eq))] = pair.substr(eq + 1);
        }
        for (auto &[key, value] : given) {
            version[key] = value;
        }
        if (!given.count("FileVersion")) {
            version["FileVersion"] = Tcl_GetString(objv[3]);
        }
        if (!given.count("ProductVersion")) {
            version["ProductVersion"] = version["FileVersion"];
        }
        changes.version = version;
        /* A bad version is refused before the stub is read. */
        winres::BuildVersionInfo(version);

        std::string stub;
        if (!ReadFile(interp, objv[1], stub)) {
            return TCL_ERROR;
        }
        std::string out;
        try {
            out = winres::RewriteResources(stub, changes);
        } catch (const winres::Error &e) {
            throw winres::Error(std::string("cannot give the stub \"") + Tcl_GetString(objv[1])
                                + "\" resources: " + e.what());
        }
        Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(
                reinterpret_cast<const unsigned char *>(out.data()),
                static_cast<int>(out.size())));
        return TCL_OK;
    } catch (const winres::Error &e) {
        return Fail(interp, e.what());
    }
}
