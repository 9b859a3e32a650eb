#pragma once

#include <QString>
#include <QStringList>

// Installs files into the program folder as one whole that either happens completely or not at all.
//
// Each replace() moves the file it replaces aside to a backup beside it (a rename: the old bytes and
// inode stay untouched), then moves the new file in through a temporary name and a rename, so a
// destination is always either the old or the new file. Before each step the journal
// ("Lumbrel.journal" in the program folder) gets a line naming the destination and its backup, written
// through to the disk. commit() removes the journal first (from then on the update counts as done) and
// then the backups; rollback() puts every backup back, newest first, removes files that did not exist
// before, and removes the journal last. When the process dies in between, the journal stays, and
// RecoverInterrupted() at the next start finishes the rollback.
//
// The backup of Lumbrel's own executable is "Lumbrel.Del" in the program folder; it is kept after a
// commit (the running program may still be that file) and deleted at the next replacement.
//
// A program the update runs (a self-extractor) writes where it likes: listFolder() before it runs
// lists the folder, and the rollback removes whatever is there beyond that list; preserve() keeps a
// file's content (a record the update writes) for the rollback to put back.
class UpdateTransaction
{
public:
    UpdateTransaction(const QString &programFolder, const QString &selfPath);
    ~UpdateTransaction(); // rolls back when neither commit() nor rollback() ran

    UpdateTransaction(const UpdateTransaction &) = delete;
    UpdateTransaction &operator=(const UpdateTransaction &) = delete;

    static QString JournalName();

    // True for the names of the transaction's own files, ignoring case: the journal and every name
    // beginning with it, and the backups and working files ("*.lumbrel-old-*", "*.lumbrel-new").
    // Nothing from outside may be installed under such a name.
    static bool IsReservedName(const QString &fileName);

    // Replaces (or creates) destination with a copy of source. The new file keeps the permissions of
    // the file it replaces; a new file is executable when its content is a program (ELF or "#!") or
    // its name ends in ".exe". A destination that exists but is not a regular file is refused.
    bool replace(const QString &destination, const QString &source, QString *error);

    // Keeps the present content of path, or that it is missing, so that a rollback puts it back as it
    // is now; the file itself stays in place to be written.
    bool preserve(const QString &path, QString *error);

    // Lists every entry below folder as it is now, so that a rollback removes what was added there
    // afterwards (files and folders; links are removed, never followed). Files that were changed in
    // place are not taken back, nor entries with reserved names.
    bool listFolder(const QString &folder, QString *error);

    // Makes the installed files final. False only when the journal cannot be removed (the update then
    // counts as not done and is rolled back).
    bool commit(QString *error = nullptr);
    // Restores every replaced file. True when everything was put back.
    bool rollback(QString *error = nullptr);

    bool isOpen() const { return m_open; }
    int count() const { return int(m_done.size()); }

    // Finishes a rollback that an earlier run left unfinished. Returns false when there was nothing to
    // do; *restored receives the destinations put back or removed.
    static bool RecoverInterrupted(const QString &programFolder, QStringList *restored = nullptr,
                                   QString *error = nullptr);

private:
    struct Step
    {
        QString destination;
        QString backup; // empty: the destination did not exist before
        QString folder; // not empty: destination is a listing of this folder (listFolder)
    };

    bool begin(QString *error);
    bool appendJournal(const Step &step, QString *error);
    QString backupName(const QString &destination) const;
    static bool undo(const Step &step, QString *error);
    static bool removeAdded(const Step &step, QString *error);
    static QList<Step> readJournal(const QString &path);

    QString m_folder;
    QString m_self;
    QString m_journal;
    QList<Step> m_done;
    bool m_open = false;
};
