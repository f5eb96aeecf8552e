/*
 * Turns the command line's registry, documents and device options into a System and the paths of
 * the files a sync would use. The registry file is loaded first, because the System is built on
 * its settings and then resolves the data path that the collection's name is appended to.
 */
#include "host/run_files.h"

#include <stdexcept>
#include <utility>

#include "common/paths.h"
#include "host/file_checks.h"
#include "platform/error.h"
#include "posix/parent_folder.h"
#include "posix/posix_system.h"
#include "posix/reg_file.h"

namespace tarnova {

std::optional<RunFiles> FindRunFiles(const RunFileOptions& options, std::string* problem) {
  if (std::optional<std::string> not_regular = NotRegular(options.registry, "the registry file")) {
    *problem = std::move(*not_regular);
    return std::nullopt;
  }
  if (options.registry_given && !Exists(options.registry)) {
    *problem = "the registry file " + options.registry + " does not exist";
    return std::nullopt;
  }
  PosixSystemOptions system_options;
  try {
    system_options.registry = RegFile::Load(options.registry);
  } catch (const std::runtime_error& error) {
    *problem = error.what();
    return std::nullopt;
  }
  system_options.documents_folder = options.documents;
  RunFiles files;
  files.system = NewPosixSystem(std::move(system_options));
  files.device = options.device;
  try {
    const std::string data_path = ResolveDataPath(*files.system);
    // Joined as it stands, with no '/' put in: a data path "/srv/books" gives a file in /srv whose
    // name begins with "books".
    files.collection = data_path + CollectionFileName();
    CheckPathName(files.collection);
  } catch (const Error& error) {
    *problem = error.description() +
               "; give the documents folder with --documents DIR, or check "
               "data_path";
    return std::nullopt;
  }
  files.data_folder = ParentFolder(files.collection);
  return files;
}

}  // namespace tarnova
