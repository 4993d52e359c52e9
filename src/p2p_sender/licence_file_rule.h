// The licence-file rule of P2PImpl::Send: a file that lies in a folder with a licence text
// ("eula.txt", "licence.txt" or "license.txt", as a file or a folder) is not offered.
#ifndef P2P_SENDER_LICENCE_FILE_RULE_H_
#define P2P_SENDER_LICENCE_FILE_RULE_H_

#include <string_view>

#include "ozo/io.h"

namespace vyn {

// True when the folder of the file at `path` (UTF-16) holds an entry named like a licence
// text. Raises boost::filesystem::filesystem_error when an entry cannot be tested for another
// reason than its absence.
bool LicenceFileInFolderOf(std::u16string_view path);

// True when `stream` is a file (answers IFileDescriptor) that lies beside a licence text; false
// for a null stream or one that is not a file. Raises SystemException "IFileDescriptor::GetPath"
// when the stream cannot name its file, and what LicenceFileInFolderOf raises.
bool LicenceFileBeside(ozo::IIO* stream);

}  // namespace vyn

#endif  // P2P_SENDER_LICENCE_FILE_RULE_H_
