// The Win32 file calls that saving a definition file makes, gathered in one table so that a test can make
// any one of them fail and see that the file survives.
#pragma once

#include <windows.h>

namespace platform {

struct Win32FileCalls {
    decltype(&::CreateFileW) create_file = &::CreateFileW;
    decltype(&::GetFileType) get_file_type = &::GetFileType;
    decltype(&::GetFileInformationByHandle) get_file_information = &::GetFileInformationByHandle;
    decltype(&::WriteFile) write_file = &::WriteFile;
    decltype(&::SetFilePointerEx) set_file_pointer = &::SetFilePointerEx;
    decltype(&::SetEndOfFile) set_end_of_file = &::SetEndOfFile;
    decltype(&::FlushFileBuffers) flush_file_buffers = &::FlushFileBuffers;
    decltype(&::CloseHandle) close_handle = &::CloseHandle;
    decltype(&::MoveFileExW) move_file = &::MoveFileExW;
    decltype(&::DeleteFileW) delete_file = &::DeleteFileW;
};

}  // namespace platform
