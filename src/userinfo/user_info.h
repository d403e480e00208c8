#pragma once
/// The three menu actions on the board's user information: page through a
/// file (A), append a dated entry to one (B), and list the working directory
/// (C). Each ends by handing control back to the main menu; an error ends it
/// at once and leaves its channel open for the error trap.

#include <string_view>

#include "door/door.h"

namespace veldrask {

inline constexpr int kReadChannel = 2;
inline constexpr int kAddChannel = 3;
inline constexpr int kListChannel = 4;

inline constexpr std::string_view kReadPrompt = "Enter filename to read.";
inline constexpr std::string_view kContinuePrompt = "Hit any key to continue.";
inline constexpr int kPageLength = 23;

inline constexpr std::string_view kAddPrompt =
    "Enter Filename to save. (USE FIRST 11 CHARACTERS OF USERID)";
inline constexpr std::string_view kEntryPrompt =
    "Enter input. (to end of asterisks)  ENTER * on a blank line to end";
inline constexpr std::string_view kEntryRuler =
    "***************************************************************************";
inline constexpr std::string_view kEntryIndent = "   ";
inline constexpr std::string_view kEntryEnd = " ";

inline constexpr std::string_view kListingCommand = "dir *.* > userid.lst";
inline constexpr std::string_view kListingFile = "userid.lst";

void readUserInfo(Door& door);
void addUserInfo(Door& door);
void listAvailableFiles(Door& door);

/// The actions the door's menu runs.
inline constexpr MenuActions kUserInfoActions{readUserInfo, addUserInfo, listAvailableFiles};

/// Refuses (64) a name that would reach outside the working directory.
void checkNameStaysHere(std::string_view name);

}  // namespace veldrask
