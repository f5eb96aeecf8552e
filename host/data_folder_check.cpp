#include "host/data_folder_check.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "common/paths.h"
#include "common/settings.h"
#include "host/file_checks.h"
#include "posix/parent_folder.h"

namespace tarnova {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Whether `value` is written as a Windows path: a drive ("C:\", "C:/") or a backslash in it.
bool WindowsStylePath(const std::string& value) {
  const bool drive = value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) &&
                     value[1] == ':' && (value[2] == '\\' || value[2] == '/');
  return drive || value.find('\\') != std::string::npos;
}

// Where a folder of that name would be made, said absolutely: a bare name is made in the
// working folder, which the user may not have in mind.
std::string WhereMade(const std::string& folder) {
  const std::string parent = ParentFolder(folder);
  if (parent != ".") return parent;
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return "the working folder " + (error ? std::string(".") : here.string());
}

std::optional<std::string> SettingRefusal(System& posix, const std::string& value,
                                          bool folder_exists) {
  // Where the folder's parent is missing too, the run could not make it, and the host's own
  // check of that parent says so.
  if (!IsFolder(ParentFolder(value))) return std::nullopt;
  if (!folder_exists && WindowsStylePath(value)) {
    const std::string folder = DataFolderToMake(value, posix.PathSeparator());
    return "not synced: the run would make a folder named " + Quoted(folder) + " in " +
           WhereMade(folder) +
           " from data_path, and find no collection in it; set data_path to the collection's "
           "folder on this system, ending with '/'";
  }
  if (value.back() != '/' && !Exists(value + CollectionFileName())) {
    std::string refusal = "not synced: the run would find no collection at " +
                          Quoted(value + CollectionFileName()) + " and leave its log as " +
                          Quoted(value + LogFileName()) + "; end data_path with '/'";
    if (Exists(value + "/" + CollectionFileName())) {
      refusal += " (" + Quoted(value + "/") + " holds the collection)";
    }
    return refusal;
  }
  return std::nullopt;
}

std::optional<std::string> DocumentsRefusal(const DocumentsFolder& documents) {
  const std::string& folder = documents.path;
  const bool holds_collection = Exists(folder + "/" + CollectionFileName());
  const size_t cut = folder.find_last_of('/');
  const std::string name = cut == std::string::npos ? folder : folder.substr(cut + 1);
  if (!holds_collection && name != ProductName) return std::nullopt;
  return "not synced: the documents folder " + folder + " (from " + documents.source + ") " +
         (holds_collection ? "holds " + CollectionFileName()
                           : "is a " + std::string(ProductName) + " folder itself") +
         ", and the run would make " + folder + "/" + ProductName +
         "/ and find no collection there; give the folder that holds " + ProductName +
         "/: --documents " + ParentFolder(folder);
}

}  // namespace

std::optional<std::string> StrayDataFolderRefusal(System& posix, const RunSettings& settings,
                                                  const std::string& data_path) {
  const bool folder_exists = PathExists(posix, data_path);
  if (settings.data_folder_from_setting) {
    return SettingRefusal(posix, data_path, folder_exists);
  }
  if (folder_exists || !settings.documents || !IsFolder(settings.documents->path)) {
    return std::nullopt;
  }
  return DocumentsRefusal(*settings.documents);
}

}  // namespace tarnova
