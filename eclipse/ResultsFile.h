#pragma once

#include <QString>
#include <cstdio>

namespace eclipse {

// The results file: Windows-1252 text with CR LF line ends on every
// platform, written through one std::FILE* opened in binary mode. Every
// operation is checked at once; a failure throws base::Fehler naming the
// full path and the system's reason.
class TResultsFile {
public:
    TResultsFile() = default;
    TResultsFile(const TResultsFile&) = delete;
    TResultsFile& operator=(const TResultsFile&) = delete;
    ~TResultsFile();

    // Creates the file, or empties an existing one, and puts the header line
    // on the disk (written and synced). When the header cannot be written
    // (a full disk, a size limit), the file is left empty and the header
    // goes with the first block (BeginBlock): a torn header never stays.
    void Create(const QString& path, const QString& headerLine);
    // When the file was removed or replaced while the program ran, the next
    // block goes to what the path names now (a new file gets the header line
    // from BeginBlock), not into the removed file. Without a usable handle
    // (the folder was away when it was last re-opened) the path is opened
    // again the same way.
    void FollowPath();
    // Marks where the next block starts (everything before it written out);
    // into an empty file the header line is written first, as part of the
    // block, so that a failed first block takes its header with it and the
    // retry writes both again.
    void BeginBlock(const QString& headerLine);
    // After a failure inside a block: drops what of it sits in the buffer,
    // cuts the file back to where the block started and syncs it, so that
    // the file only ever holds whole blocks and a retry appends a clean
    // one. Empty on success, else the system's reason.
    QString RollBack() noexcept;
    // The text (characters without a Windows-1252 code become '?'), then CR LF.
    void WriteLine(const QString& line);
    // Writes out the buffer, syncs the file to the disk, closes it and opens
    // it again positioned at its end: everything written so far survives a
    // crash or a power cut. When only the re-opening fails (the folder is
    // away for a moment), the block is safe on the disk and nothing is
    // reported: the next block opens the path again and reports there.
    void ReopenForAppend();
    // Best effort at program end; never throws.
    void Flush() noexcept;

    bool IsOpen() const { return file != nullptr; }
    const QString& Path() const { return path; }

private:
    [[noreturn]] void Fail(const char* what, int err);
    // Writes out the buffer; a failure throws with the system's reason.
    void FlushOrFail();

    void OpenForAppend();

    std::FILE* file = nullptr;
    QString path;
    long long blockStart = -1; // file size where the current block starts, -1 outside a block
};

} // namespace eclipse
