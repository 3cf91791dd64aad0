// The archive layer on real archives: the shared samples (compressed, RAR 5,
// volume sets) against libarchive's own extraction, and sets written by the
// mastering code, sound and damaged, against the files they hold.
#include "RarFormat.h"
#include "RarWriter.h"
#include "TestSupport.h"
#include "UnRAR.h"

#include <QtTest>
#include <archive.h>
#include <clocale>
#include <archive_entry.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

using RarWriter::Entry;

namespace {

// One change-volume callback as it arrived: the mode passed, the path decoded from the local
// encoding, and whether it came while RARProcessFile was running.
struct VolumeCall {
    int mode;
    QString path;
    bool duringProcessing;
};

// Everything runLayer saw, in the order it happened. names, results and sizes run in parallel, one
// element per header read, so index i of each describes the same entry.
struct Outcome {
    // OpenResult as RAROpenArchive left it; the tests expect 0 when the archive opened and an
    // ERAR_ code otherwise.
    unsigned openResult = 0;
    // CmtState as the layer set it: the comment rows expect 1 for a comment that fit,
    // ERAR_NO_MEMORY for one cut short, and 0 when there is none or no buffer.
    unsigned commentState = 0;
    // The comment buffer up to its first NUL byte, taken only when commentState is nonzero.
    QByteArray comment;
    QStringList names;     // FileName of every header read, as given
    QList<int> results;    // RARProcessFile's result for each
    QList<quint64> sizes;  // UnpSize (+High) of each
    int endResult = -1;    // the header result that ended the loop
    // Every change-volume call in the order made, notices and requests alike.
    QList<VolumeCall> volumeCalls;
    // The size of every data callback across all entries, so its length before an append is the
    // number of the chunk being delivered.
    QList<int> chunkSizes;

    // Index of the first header with this exact name, or -1 when no header had it; with duplicate
    // names only the first counts.
    int resultOf(const QString& name) const
    {
        const qsizetype i = names.indexOf(name);
        // -1 is returned for a name never read, so a comparison against an ERAR_ code then fails
        // instead of indexing out of range.
        return i < 0 ? -1 : results[i];
    }
};

// The knobs runLayer takes; a default Callbacks extracts every entry with both callbacks installed
// and a 16384-byte comment buffer.
struct Callbacks {
    // Answers the change-volume callback; by default 1 for a notice and 0 to ask.
    std::function<int(const QString& path, int mode)> volume;
    // Answers the data callback for chunk number `n` (from 0).
    std::function<int(int n)> data;
    // False installs no change-volume callback at all, so a test can see what the layer does with
    // nobody to ask.
    bool setVolume = true;
    // 0 passes a null CmtBuf with size 0, the "no buffer" case of the comment test.
    unsigned commentBufferSize = 16384;
    unsigned openMode = RAR_OM_EXTRACT;
    // The operation given to RARProcessFile for every entry not named in `skipped`.
    int operation = RAR_EXTRACT;
    // Entries (by stored name) processed with RAR_SKIP instead.
    QStringList skipped;
};

// Extracts the set whose first volume is `archive` into `destination` the
// way the extraction window does (no destination given: the current
// directory), going on after a failed entry to see every result.
Outcome runLayer(const QString& archive, const QString& destination, Callbacks callbacks = {})
{
    Outcome outcome;
    // The guard puts the working directory back when runLayer returns. The layer writes relative
    // to the current directory because RARProcessFile below gets no destination path, so failing
    // to enter `destination` must stop the test rather than extract somewhere else.
    TestSupport::CurrentDirectoryGuard guard;
    QDir().mkpath(destination);
    if (!QDir::setCurrent(destination))
        qFatal("cannot enter %s", qPrintable(destination));

    // Filled with a non-zero byte so the text read back ends at a terminator the layer wrote. With
    // 8 bytes and a 10-byte comment, "0123456" is 7 bytes plus that terminator.
    QByteArray commentBuffer(int(callbacks.commentBufferSize), '\x7f');
    // Kept in a local so the pointer handed over as ArcName stays valid for the whole open.
    const QByteArray name = QFile::encodeName(archive);
    RAROpenArchiveData open;
    open.ArcName = name.constData();
    open.OpenMode = callbacks.openMode;
    // A zero size gives a null buffer pointer, not a pointer to an empty array.
    open.CmtBuf = callbacks.commentBufferSize ? commentBuffer.data() : nullptr;
    open.CmtBufSize = callbacks.commentBufferSize;
    RARHandle handle = RAROpenArchive(&open);
    outcome.openResult = open.OpenResult;
    outcome.commentState = open.CmtState;
    if (open.CmtState)
        outcome.comment = QByteArray(commentBuffer.constData());
    // Without a handle nothing more can be read; the caller still gets openResult and the comment
    // state, with names left empty.
    if (!handle)
        return outcome;

    // Captured by reference by the volume callback. It is true only around RARProcessFile, so each
    // recorded call tells whether it came from inside that call or from RARReadHeader.
    bool processing = false;
    if (callbacks.setVolume) {
        // The lambda refers to outcome, callbacks and processing by reference. These locals live
        // until runLayer returns, which is after RARCloseArchive below.
        RARSetChangeVolProc(handle, [&](char* path, int mode) {
            outcome.volumeCalls.append({ mode, QFile::decodeName(path), processing });
            if (callbacks.volume)
                return callbacks.volume(QFile::decodeName(path), mode);
            // Without a test's own answer, a notice is accepted (1) and a request for a missing
            // volume is refused (0).
            return mode == RAR_VOL_ASK ? 0 : 1;
        });
    }
    // The chunk number passed on is the count after the append minus one, so the first chunk is 0.
    // With no `data` answer every chunk is accepted with 1.
    RARSetProcessDataProc(handle, [&](unsigned char*, int size) {
        outcome.chunkSizes.append(size);
        return callbacks.data ? callbacks.data(int(outcome.chunkSizes.size() - 1)) : 1;
    });

    RARHeaderData header;
    int result = 0;
    // RARReadHeader returns 0 for each header read; the first nonzero result ends the loop and is
    // kept as endResult.
    while ((result = RARReadHeader(handle, &header)) == 0) {
        outcome.names.append(QString::fromUtf8(header.FileName));
        // UnpSizeHigh holds the upper 32 bits: UnpSizeHigh 1 and UnpSize 5 give 4294967301.
        outcome.sizes.append(quint64(header.UnpSize) | quint64(header.UnpSizeHigh) << 32);
        processing = true;
        // Matching is by the stored name as read, so a skipped entry gets RAR_SKIP whatever the
        // requested operation is.
        const int operation = callbacks.skipped.contains(outcome.names.last()) ? RAR_SKIP : callbacks.operation;
        // Null DestPath and DestName send the entry to the current directory entered above. A
        // failed result is only recorded and reading goes on, so every entry's result is seen.
        outcome.results.append(RARProcessFile(handle, operation, nullptr, nullptr));
        processing = false;
    }
    // For a whole set this is ERAR_END_ARCHIVE; a damaged header or an unrecoverable missing
    // volume ends the loop with another code.
    outcome.endResult = result;
    RARCloseArchive(handle);
    return outcome;
}

// What libarchive alone makes of the same volumes handed over as one list;
// the names of the entries it fails on.
QStringList runLibarchive(const QStringList& volumes, const QString& destination, const QStringList& skip = {})
{
    // Collects setup failures and entry names alike. Any entry in it ends the loop below, so it
    // holds at most one name.
    QStringList failed;
    TestSupport::CurrentDirectoryGuard guard;
    QDir().mkpath(destination);
    // A directory that cannot be entered is returned as the single failure, before libarchive is
    // touched.
    if (!QDir::setCurrent(destination))
        return { "cannot enter " + destination };
    // The encoded names are kept in a vector so the char pointers in `list` stay valid while
    // libarchive opens the files.
    std::vector<QByteArray> names;
    for (const QString& v : volumes)
        names.push_back(QFile::encodeName(v));
    std::vector<const char*> list;
    for (const auto& n : names)
        list.push_back(n.constData());
    // archive_read_open_filenames takes a null-terminated array of names.
    list.push_back(nullptr);

    // libarchive converts names to the locale's encoding to write them.
    const std::string savedLocale = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C.UTF-8");
    // Its destructor puts the saved LC_CTYPE back on every return path.
    struct RestoreLocale {
        std::string name;
        ~RestoreLocale() { setlocale(LC_CTYPE, name.c_str()); }
    } restoreLocale { savedLocale };
    archive* in = archive_read_new();
    archive_read_support_format_rar(in);
    archive_read_support_format_rar5(in);
    archive* out = archive_write_disk_new();
    // Times are restored so tree() can compare modification times. Links, ".." components and
    // absolute paths that would leave the destination are refused.
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS
            | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    // The volumes are read as one continuous stream in 65536-byte blocks; a failure to open leaves
    // "cannot open" and skips the loop.
    if (archive_read_open_filenames(in, list.data(), 65536) != ARCHIVE_OK)
        failed << "cannot open";
    archive_entry* entry = nullptr;
    int r;
    // Warnings still count as a header read. The loop stops at the first recorded failure, at a
    // fatal or end result, or at a header result below ARCHIVE_WARN.
    while (failed.isEmpty() && (r = archive_read_next_header(in, &entry)) >= ARCHIVE_WARN) {
        const QString path = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        // libarchive 3.6 lists the quick-open block of a RAR 5 set as an
        // entry (named "QO", with or without a file type): no file of the release.
        if (archive_entry_filetype(entry) == 0 || path == QLatin1String("QO"))
            continue;
        if (skip.contains(path))
            continue;
        // When the entry cannot be created on disk, only its name is recorded; the next test of
        // the loop condition then ends reading.
        if (archive_write_header(out, entry) < ARCHIVE_WARN) {
            failed << path;
            continue;
        }
        bool ok = true;
        // Only regular files carry data to copy; directories and links are complete once their
        // header is written.
        if (archive_entry_filetype(entry) == AE_IFREG) {
            const void* block;
            size_t size;
            la_int64_t offset;
            while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
                ok = archive_write_data_block(out, block, size, offset) >= ARCHIVE_WARN && ok;
            // Reading must have ended at ARCHIVE_EOF; any other code means the data stopped early.
            ok = r == ARCHIVE_EOF && ok;
        }
        // The entry is finished even after a failure so the disk writer can close what it opened.
        archive_write_finish_entry(out);
        // Only what libarchive extracts completely counts.
        if (!ok) {
            failed << path;
            // A partly written regular file is removed, so the reference tree holds only complete
            // files.
            if (archive_entry_filetype(entry) == AE_IFREG)
                QFile::remove(path);
        }
        if (r == ARCHIVE_FATAL)
            break;
    }
    archive_write_free(out);
    archive_read_free(in);
    return failed;
}

// readlink writes no terminator, so only the n bytes it returns are decoded. "?" marks a path that
// is not a link or cannot be read; targets are read into 4096 bytes at most.
QString linkTarget(const QString& path)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    return n < 0 ? QString("?") : QFile::decodeName(target.left(n));
}

// SHA-1 of the whole file in hex. An unopenable file becomes "unreadable", so it still shows up as
// a difference in a tree comparison.
QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "unreadable";
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&f);
    return hash.result().toHex();
}

// One line per file, directory and link under `root`: its kind, its
// contents (a digest), a link's target, a file's modification time.
QStringList tree(const QString& root, bool withTimes = true)
{
    // Lines look like "DATA/STARMAP.DAT <hex> @<seconds>", "DATA/" for a directory and "in -> sub"
    // for a link.
    QStringList lines;
    // Hidden and System entries are included, so dot files and broken links are listed too.
    // FollowSymlinks is not given, so a link to a directory is listed but not descended into.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = QDir(root).relativeFilePath(info.absoluteFilePath());
        // The link test comes first, so a link to a directory is listed as a link and not as a
        // directory.
        if (info.isSymLink())
            lines << rel + " -> " + linkTarget(info.absoluteFilePath());
        else if (info.isDir())
            lines << rel + "/";
        else
            lines << rel + " " + digest(info.absoluteFilePath())
                    + (withTimes ? " @" + QString::number(info.lastModified().toSecsSinceEpoch()) : QString());
    }
    // Sorted so two trees compare equal whatever order the directory iteration used.
    lines.sort();
    return lines;
}

// The tree the entries describe (files, directories, links), for sets
// written here.
QStringList expectedTree(const std::vector<Entry>& entries)
{
    // A set, so a directory added once as a parent of a file and again by its own entry appears
    // once.
    QSet<QString> lines;
    // For "DATA/SECTORS/SECTOR1.DAT" this adds "DATA/" and "DATA/SECTORS/". Requiring i > 0 skips
    // a slash at the very start of a name.
    auto addParents = [&](const QString& name) {
        for (qsizetype i = name.indexOf('/'); i > 0; i = name.indexOf('/', i + 1))
            lines.insert(name.left(i) + "/");
    };
    for (const Entry& e : entries) {
        const QString name = QString::fromStdString(e.storedName);
        addParents(name);
        switch (e.kind) {
        case Entry::Kind::Directory:
            lines.insert(name + "/");
            break;
        case Entry::Kind::Symlink:
            lines.insert(name + " -> " + QString::fromStdString(e.linkTarget));
            break;
        case Entry::Kind::File: {
            // Generated contents are produced in one call from offset 0, the same bytes the writer
            // gets for the file.
            std::string data(e.size, '\0');
            if (e.generate)
                e.generate(0, reinterpret_cast<unsigned char*>(data.data()), data.size());
            else
                data = e.bytes;
            const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha1).toHex();
            // DOS times count in steps of two seconds.
            lines.insert(name + " " + hash + " @" + QString::number(e.mtime - e.mtime % 2));
            break;
        }
        }
    }
    // Files always carry a time here, so the result compares against tree() with times, or after
    // stripping " @..." as the traversal test does.
    QStringList sorted(lines.begin(), lines.end());
    sorted.sort();
    return sorted;
}

// A file whose bytes depend only on their absolute offset and the seed, so any range can be
// generated on its own and matches the same range generated as part of the whole file.
Entry patterned(const std::string& name, uint64_t size, int seed, int64_t mtime = 1700000000)
{
    Entry e;
    e.storedName = name;
    e.size = size;
    e.mtime = mtime;
    e.generate = [seed](uint64_t offset, unsigned char* buffer, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const uint64_t x = offset + i;
            // Each byte mixes the offset x and the seed; different seeds differ through the XOR
            // even at the same offset.
            buffer[i] = static_cast<unsigned char>((x * 2654435761u >> 13) ^ (x >> 7) ^ uint64_t(seed));
        }
    };
    return e;
}

// A small file with fixed contents and a fixed modification time.
Entry text(const std::string& name, const std::string& data)
{
    return Entry::file(name, data, 1700000000);
}

// About 63,000 bytes of file data in nested directories, with each directory entry after the files
// inside it, an empty file, and times both even and odd. Several tests name these stored names as
// volume breaks or damaged entries.
std::vector<Entry> sampleRelease()
{
    std::vector<Entry> entries;
    entries.push_back(patterned("DATA/SECTORS/SECTOR1.DAT", 13965, 1));
    entries.push_back(patterned("DATA/SECTORS/SECTOR2.DAT", 9000, 2, 1700000123));
    entries.push_back(Entry::directory("DATA/SECTORS", 1700000200));
    entries.push_back(patterned("DATA/STARMAP.DAT", 40000, 3));
    entries.push_back(Entry::file("DATA/EMPTY.DAT", "", 1600000000));
    entries.push_back(Entry::directory("DATA"));
    entries.push_back(Entry::file("PLAY.SH", "#!/bin/sh\necho play\n", 1650000001));
    entries.push_back(Entry::file("README.TXT", "Star Cruiser\r\n", 1650000000));
    return entries;
}

// All volumes in the order written; `first` is the one to open and is empty if none were written.
struct WrittenSet {
    QString first;
    QStringList volumes;
};

WrittenSet writeSet(const QString& dir, const QString& name, const std::vector<Entry>& entries,
    const RarWriter::Options& options)
{
    QDir().mkpath(dir);
    // The path is encoded the way the filesystem expects before it goes to the writer.
    const auto result = RarWriter::write(QFile::encodeName(dir + "/" + name).toStdString(), entries, options);
    WrittenSet set;
    for (const auto& v : result.volumes)
        set.volumes << QFile::decodeName(QByteArray::fromStdString(v.path));
    // value(0) gives an empty string rather than failing when the writer produced no volume.
    set.first = set.volumes.value(0);
    return set;
}

QString sampleDir()
{
    // MERIK_SHARED_FIXTURES is a compile-time macro; tests that use these samples skip when the
    // directory is absent.
    return QStringLiteral(MERIK_SHARED_FIXTURES "/rar");
}

}

// One temporary directory serves the whole test object; init empties it before every test function
// and every data row.
class TestUnrar : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void init()
    {
        // A temporary directory that could not be created would make every path below meaningless.
        QVERIFY(m_dir.isValid());
        // Each test starts from an empty directory of its own.
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFileInfo info(path(name));
            // A link to a directory is removed as a link, not by emptying the directory it points
            // to.
            if (info.isDir() && !info.isSymLink())
                QDir(path(name)).removeRecursively();
            else
                QFile::remove(path(name));
        }
    }

    // Every sample through the layer against an independent reader: unar
    // for the RAR 1.5 to 4.x family, libarchive for RAR 5.
    void samplesMatchReference_data()
    {
        QTest::addColumn<QStringList>("volumes");
        // Builds the volume names of a set: width 4 turns "part%1.rar" into part0001.rar, width 1
        // into part1.rar.
        const auto set = [](const QString& pattern, int count, int width) {
            QStringList volumes;
            for (int i = 1; i <= count; ++i)
                volumes << pattern.arg(i, width, 10, QLatin1Char('0'));
            return volumes;
        };
        QTest::newRow("RAR 2.0 stored, link, directories") << QStringList { "test_read_format_rar.rar" };
        QTest::newRow("RAR 2.9 compressed (normal)") << QStringList { "test_read_format_rar_compress_normal.rar" };
        QTest::newRow("RAR 2.9 compressed (best)") << QStringList { "test_read_format_rar_compress_best.rar" };
        QTest::newRow("RAR 2.9 set, new naming, PPMd and LZ") << set("test_read_format_rar_multivolume.part%1.rar", 4, 4);
        QTest::newRow("RAR 2.9 set, files across volumes") << set("test_rar_multivolume_multiple_files.part%1.rar", 6, 1);
        QTest::newRow("RAR 2.9 filters") << QStringList { "test_read_format_rar_filter.rar" };
        QTest::newRow("RAR 2.9 PPMd to LZ") << QStringList { "test_read_format_rar_ppmd_lzss_conversion.rar" };
        QTest::newRow("RAR 2.9 several LZ blocks") << QStringList { "test_read_format_rar_multi_lzss_blocks.rar" };
        QTest::newRow("RAR 2.9 PPMd binary data") << QStringList { "test_read_format_rar_binary_data.rar" };
        QTest::newRow("RAR Unicode names") << QStringList { "test_read_format_rar_unicode.rar" };
        QTest::newRow("RAR 1.5") << QStringList { "sharpcompress/Rar15.rar" };
        QTest::newRow("RAR 2.0") << QStringList { "sharpcompress/Rar2.rar" };
        QTest::newRow("RAR 2.9") << QStringList { "sharpcompress/Rar.rar" };
        QTest::newRow("RAR 2.9 solid") << QStringList { "sharpcompress/Rar.solid.rar" };
        QTest::newRow("RAR 2.9 stored") << QStringList { "sharpcompress/Rar.none.rar" };
        QTest::newRow("RAR 2.9 audio filter") << QStringList { "sharpcompress/Rar.Audio_program.rar" };
        QTest::newRow("RAR 2.9 set") << set("sharpcompress/Rar4.multi.part%1.rar", 7, 2);
        QTest::newRow("RAR 5 set") << set("test_read_format_rar5_multiarchive.part%1.rar", 8, 2);
        QTest::newRow("RAR 5 compressed") << QStringList { "test_read_format_rar5_compressed.rar" };
        QTest::newRow("RAR 5 stored") << QStringList { "test_read_format_rar5_stored.rar" };
        QTest::newRow("RAR 5 solid") << QStringList { "test_read_format_rar5_solid.rar" };
        QTest::newRow("RAR 5 links") << QStringList { "test_read_format_rar5_symlink.rar" };
        QTest::newRow("RAR 5 Unicode names, hard link") << QStringList { "test_read_format_rar5_unicode.rar" };
        QTest::newRow("RAR 5 solid (sharpcompress)") << QStringList { "sharpcompress/Rar5.solid.rar" };
        QTest::newRow("RAR 5 set (sharpcompress)") << set("sharpcompress/Rar5.multi.part%1.rar", 6, 2);
    }
    void samplesMatchReference()
    {
        QFETCH(QStringList, volumes);
        // The shared samples are optional, so their absence skips the row rather than failing it.
        if (!QFileInfo::exists(sampleDir()))
            QSKIP("the shared sample archives are not there (" MERIK_SHARED_FIXTURES "/rar)");
        QStringList paths;
        for (const QString& v : volumes)
            paths << sampleDir() + "/" + v;
        QFile first(paths.first());
        QVERIFY(first.open(QIODevice::ReadOnly));
        // The first eight bytes decide the reference reader: a match with this signature goes to
        // libarchive, anything else to unar.
        const bool rar5 = first.read(8) == QByteArray("Rar!\x1a\x07\x01\x00", 8);

        // Only the first volume is given; the layer has to find and announce the rest by itself.
        const Outcome outcome = runLayer(paths.first(), path("layer"));
        QCOMPARE(outcome.openResult, 0u);
        QCOMPARE(outcome.endResult, ERAR_END_ARCHIVE);
        QVERIFY(!outcome.names.isEmpty());
        QStringList failed;
        // Collected by name so a failure shows which entries went wrong instead of a row of codes.
        for (int i = 0; i < outcome.results.size(); ++i)
            if (outcome.results[i] != 0)
                failed << outcome.names[i];
        QCOMPARE(failed, QStringList());
        // Every volume after the first was announced, in order.
        QStringList announced;
        // Only notices are counted, compared by file name: the paths given are absolute while
        // `volumes` are relative to the sample directory.
        for (const auto& call : outcome.volumeCalls)
            if (call.mode == RAR_VOL_NOTIFY)
                announced << QFileInfo(call.path).fileName();
        QStringList expectedVolumes;
        for (const QString& v : volumes.mid(1))
            expectedVolumes << QFileInfo(v).fileName();
        QCOMPARE(announced, expectedVolumes);
        // Each data callback delivers between 1 and 65536 bytes.
        for (int size : outcome.chunkSizes)
            QVERIFY(size > 0 && size <= 65536);

        if (rar5) {
            // Joined into one string so a failure prints the entries libarchive could not extract.
            QCOMPARE(runLibarchive(paths, path("reference")).join(", "), QString());
            QCOMPARE(tree(path("layer")), tree(path("reference")));
        } else {
            if (QStandardPaths::findExecutable("unar").isEmpty())
                QSKIP("unar, the reference for RAR 1.5 to 4.x, is not installed");
            QProcess unar;
            // unar gets only the first volume, like the layer, and writes into `reference`; the
            // tree comparison needs its paths to start at the same root as the layer's.
            unar.start("unar", { "-q", "-f", "-D", "-o", path("reference"), paths.first() });
            // The wait is up to 300000 ms, five minutes, for the larger sets.
            QVERIFY(unar.waitForFinished(300000));
            QCOMPARE(unar.exitCode(), 0);
            // unar sets times from the DOS field alone, to the even second;
            // the layer reads the precise time: contents and links are compared.
            QCOMPARE(tree(path("layer"), false), tree(path("reference"), false));
        }
    }

    // A skipped or tested entry of a solid archive is still decoded, so the
    // entries after it come out right.
    void solidEntriesAfterSkippedOnes_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("first skipped, the rest extracted") << RAR_EXTRACT;
        QTest::newRow("first skipped, the rest tested") << RAR_TEST;
    }
    void solidEntriesAfterSkippedOnes()
    {
        QFETCH(int, operation);
        const QString archive = sampleDir() + "/sharpcompress/Rar.solid.rar";
        if (!QFileInfo::exists(archive))
            QSKIP("the shared sample archives are not there (" MERIK_SHARED_FIXTURES "/rar)");
        if (QStandardPaths::findExecutable("unar").isEmpty())
            QSKIP("unar, the reference for RAR 1.5 to 4.x, is not installed");
        Callbacks all;
        // A listing pass first learns the name of the first entry without writing anything.
        all.openMode = RAR_OM_LIST;
        const Outcome listing = runLayer(archive, path("listing"), all);
        // More than two entries make sure several come after the skipped one.
        QVERIFY(listing.names.size() > 2);
        const QString first = listing.names.first();

        Callbacks callbacks;
        callbacks.operation = operation;
        callbacks.skipped = { first };
        const Outcome outcome = runLayer(archive, path("layer"), callbacks);
        QCOMPARE(outcome.endResult, ERAR_END_ARCHIVE);
        // The skipped entry returns 0 as well, so every element must be 0.
        QCOMPARE(outcome.results, QList<int>(outcome.names.size(), 0));

        QProcess unar;
        unar.start("unar", { "-q", "-f", "-D", "-o", path("reference"), archive });
        QVERIFY(unar.waitForFinished(300000));
        QCOMPARE(unar.exitCode(), 0);
        // The reference must hold the first entry as a regular file, so removing it below leaves
        // what the layer should produce.
        QVERIFY(QFileInfo(path("reference") + "/" + first).isFile());
        if (operation == RAR_EXTRACT) {
            // A skipped entry is decoded but not written.
            QVERIFY(!QFileInfo::exists(path("layer") + "/" + first));
            QFile::remove(path("reference") + "/" + first);
            QCOMPARE(tree(path("layer"), false), tree(path("reference"), false));
        } else {
            // With RAR_TEST nothing is written, so the output tree stays empty.
            QCOMPARE(tree(path("layer")), QStringList());
        }
    }

    void crcMatchesZlib()
    {
        // The layer's CRC (libdeflate's), carried on from chunk to chunk as
        // the layer does, against zlib's, at every length and offset.
        QByteArray data(70000, '\0');
        // A fixed linear congruential sequence gives the same 70000 bytes on every run; each byte
        // comes from the state's upper bits.
        quint32 x = 12345;
        for (char& c : data)
            c = char((x = x * 1103515245u + 12345u) >> 16);
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
        // Lengths sit on both sides of 16, 64 and 128 and run past 65536; the largest, 69990 at
        // offset 8, ends at byte 69997 of 70000.
        for (size_t length : { 0, 1, 15, 16, 63, 64, 65, 127, 128, 200, 1000, 4096, 65536, 69990 })
            for (size_t offset : { 0, 1, 7, 8 })
                for (uint32_t seed : { 0u, 0xdeadbeefu })
                    QCOMPARE(Rar::crc32(seed, p + offset, length), uint32_t(::crc32(seed, p + offset, uInt(length))));
    }

    void encryptedEntriesFailAsUnknownFormat()
    {
        if (!QFileInfo::exists(sampleDir()))
            QSKIP("the shared sample archives are not there");
        const Outcome outcome = runLayer(sampleDir() + "/test_read_format_rar4_encrypted.rar", path("out"));
        // Entries b.txt and d.txt are the ones refused below; the header of each is still read.
        QCOMPARE(outcome.names, (QStringList { "a.txt", "b.txt", "c.txt", "d.txt" }));
        QCOMPARE(outcome.results, (QList<int> { 0, ERAR_UNKNOWN_FORMAT, 0, ERAR_UNKNOWN_FORMAT }));
        QCOMPARE(outcome.endResult, ERAR_END_ARCHIVE);
        // Only the two readable entries are written: nothing is left behind for the refused ones.
        QCOMPARE(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), (QStringList { "a.txt", "c.txt" }));
    }

    void damagedSampleLeavesNothing()
    {
        if (!QFileInfo::exists(sampleDir()))
            QSKIP("the shared sample archives are not there");
        const Outcome outcome = runLayer(sampleDir() + "/test_read_format_rar_invalid1.rar", path("out"));
        // The archive opens; the damage shows up only when the entry's data is read.
        QCOMPARE(outcome.openResult, 0u);
        QCOMPARE(outcome.names, QStringList { "test" });
        QCOMPARE(outcome.results.value(0), ERAR_BAD_ARCHIVE); // the data runs past the end of the file
        // The failed entry leaves no partial file in the output.
        QVERIFY(tree(path("out")).isEmpty());
    }

    void toolSetsExtractExactly_data()
    {
        QTest::addColumn<quint64>("volumeSize");
        QTest::addColumn<int>("naming");
        QTest::addColumn<QString>("breakAfter");
        QTest::addColumn<int>("minimumVolumes");
        QTest::addColumn<bool>("solid");
        // Stored entries are copied by the layer itself; in a solid archive
        // they go through libarchive, so both paths are covered.
        for (bool solid : { false, true }) {
            // The suffix for the row names, which also marks the solid rows.
            const char* path = solid ? " (solid: through libarchive)" : "";
            // A volume size of 0 writes one archive with no volumes after it.
            QTest::addRow("one archive%s", path) << quint64(0) << int(RarWriter::Naming::OldStyle) << QString() << 1 << solid;
            QTest::addRow("old naming%s", path) << quint64(9000) << int(RarWriter::Naming::OldStyle) << QString() << 3 << solid;
            // With 2000-byte volumes and at least 10 required, the part numbers reach two digits.
            QTest::addRow("parts naming, two digits%s", path) << quint64(2000) << int(RarWriter::Naming::Parts) << QString() << 10 << solid;
            // breakAfter makes a volume end right after the named entry, so the next volume starts
            // with a fresh header.
            QTest::addRow("volume ends between two entries%s", path)
                << quint64(30000) << int(RarWriter::Naming::OldStyle) << QString("DATA/SECTORS/SECTOR1.DAT") << 3 << solid;
            QTest::addRow("volume ends after a directory%s", path)
                << quint64(30000) << int(RarWriter::Naming::Parts) << QString("DATA/SECTORS") << 3 << solid;
        }
    }
    void toolSetsExtractExactly()
    {
        QFETCH(quint64, volumeSize);
        QFETCH(int, naming);
        QFETCH(QString, breakAfter);
        QFETCH(int, minimumVolumes);
        QFETCH(bool, solid);
        RarWriter::Options options;
        options.volumeSize = volumeSize;
        options.solid = solid;
        options.naming = RarWriter::Naming(naming);
        if (!breakAfter.isEmpty())
            options.breakAfter.insert(breakAfter.toStdString());
        const auto entries = sampleRelease();
        const WrittenSet set = writeSet(path("set"), "STARCRSR.RAR", entries, options);
        QVERIFY(set.volumes.size() >= minimumVolumes);
        // Each volume stays within the requested size; size 0 has no limit.
        for (const QString& v : set.volumes)
            QVERIFY(volumeSize == 0 || QFileInfo(v).size() <= qint64(volumeSize));

        const Outcome outcome = runLayer(set.first, path("out"));
        QCOMPARE(outcome.openResult, 0u);
        QCOMPARE(outcome.endResult, ERAR_END_ARCHIVE);
        QCOMPARE(outcome.names.size(), qsizetype(entries.size()));
        // Every entry, directories and the empty file included, must come out with result 0.
        QCOMPARE(outcome.results, QList<int>(qsizetype(entries.size()), 0));
        QCOMPARE(tree(path("out")), expectedTree(entries));
        // Each volume after the first is announced once with a notice.
        QCOMPARE(qsizetype(std::count_if(outcome.volumeCalls.begin(), outcome.volumeCalls.end(),
                     [](const VolumeCall& c) { return c.mode == RAR_VOL_NOTIFY; })),
            set.volumes.size() - 1);
        QVERIFY(QFileInfo(path("out/PLAY.SH")).isFile());
    }

    // Entry times are local DOS times, converted entry after entry. Through
    // changes to and from summer time (north and south, one of half an
    // hour) they must come out as mktime gives them or, in the hour a change
    // back repeats, as the other reading of the same clock time.
    void entryTimesAcrossSummerTime_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("central Europe") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
        QTest::newRow("US east") << QByteArray("EST5EDT,M3.2.0,M11.1.0");
        QTest::newRow("Lord Howe, half an hour") << QByteArray("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0");
        QTest::newRow("UTC") << QByteArray("UTC0");
    }
    void entryTimesAcrossSummerTime()
    {
        QFETCH(QByteArray, zone);
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        const QByteArray oldZone = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", oldZone);
            else
                qunsetenv("TZ");
            tzset();
        });

        std::vector<uint32_t> times;
        // A 1200-second step is 20 minutes, so every hour of both years, including the hours
        // around each change, is converted.
        for (int64_t t = 1672531200; t < 1735689600; t += 1200) // 2023 and 2024, every 20 minutes
            times.push_back(Rar::dosTimeFromUnix(t));
        // Packs the DOS fields: years from 1980 above bit 25, month at 21, day at 16, hour at 11,
        // minute at 5, and two-second units in the low 5 bits. dos(1980, 1, 1, 0, 0, 0) is
        // 0x00210000.
        auto dos = [](unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned twoSeconds) {
            return uint32_t((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | twoSeconds);
        };
        // The ends of the range, then fields out of range (which both bring
        // into range), between ordinary times.
        for (uint32_t odd : { dos(1980, 1, 1, 0, 0, 0), dos(2107, 12, 31, 23, 59, 29), 0u, dos(2024, 0, 10, 12, 0, 0),
                 dos(2024, 15, 31, 31, 63, 31), dos(2024, 4, 31, 12, 0, 0), dos(2024, 3, 31, 2, 30, 0),
                 dos(2024, 10, 27, 2, 30, 0) }) {
            times.push_back(odd);
            // An ordinary time goes after every odd value, taken from about a third of the way
            // through the list as it stands. The converter is one object used on the values in
            // order, so this checks that an odd input does not spoil the next conversion.
            times.push_back(times[times.size() / 3]);
        }

        Rar::DosTimeConverter converter;
        for (uint32_t d : times) {
            const int64_t got = converter.toUnix(d);
            // unixTimeFromDos is the mktime-based reading the converter must agree with.
            const int64_t want = Rar::unixTimeFromDos(d);
            if (got == want)
                continue;
            const time_t a = time_t(got), b = time_t(want);
            struct tm ta {}, tb {};
            QVERIFY(localtime_r(&a, &ta) && localtime_r(&b, &tb));
            // A difference is allowed only as the other reading of the same clock time: at most an
            // hour apart, with the opposite summer-time flag, and the same day, hour and minute.
            // Lord Howe's half-hour change gives a difference of 1800 seconds.
            QVERIFY2(std::llabs(got - want) <= 3600 && ta.tm_isdst != tb.tm_isdst && ta.tm_hour == tb.tm_hour
                    && ta.tm_min == tb.tm_min && ta.tm_mday == tb.tm_mday,
                qPrintable(QString("DOS time %1: %2 against mktime's %3").arg(d, 8, 16, QChar('0')).arg(got).arg(want)));
        }

        // The same through an archive: entries an hour and ten minutes
        // apart across the changes of 2024 in all these zones, leaving out
        // the clock times a change back repeats.
        std::vector<Entry> entries;
        for (int64_t start : { 1709856000, 1711670400, 1712275200, 1728000000, 1729814400, 1730419200 }) {
            // A step of 4201 seconds over four days gives 83 times per start, about 498 in all.
            // Because the step is odd, the times alternate between even and odd seconds.
            for (int64_t t = start; t < start + 4 * 86400; t += 3600 + 601) {
                // Times that do not survive a round trip through a DOS time, as in the repeated
                // hour, are left out; an odd second is expected to round down by one.
                if (Rar::unixTimeFromDos(Rar::dosTimeFromUnix(t)) != t - t % 2)
                    continue;
                // Each name holds the time it was written with, and the seed is the entry's index,
                // so contents differ.
                entries.push_back(patterned("T/" + std::to_string(t), 16, int(entries.size()), t));
            }
        }
        // More than 400 entries must remain after the repeated hours are dropped.
        QVERIFY(entries.size() > 400);
        const WrittenSet set = writeSet(path("set"), "times.rar", entries, {});
        const Outcome outcome = runLayer(set.first, path("out"));
        QCOMPARE(outcome.results, QList<int>(qsizetype(entries.size()), 0));
        QCOMPARE(tree(path("out")), expectedTree(entries));
    }

    // Headers and small entries are read ahead in blocks: thousands of them,
    // with entries just below, at and above a block's size between them,
    // put every header somewhere else relative to a block's end, also
    // where a volume ends.
    void manySmallEntriesAcrossReadAhead_data()
    {
        QTest::addColumn<quint64>("volumeSize");
        QTest::newRow("one archive") << quint64(0);
        QTest::newRow("volumes of 150,000 bytes") << quint64(150000);
    }
    void manySmallEntriesAcrossReadAhead()
    {
        QFETCH(quint64, volumeSize);
        std::vector<Entry> entries;
        const uint64_t large[] = { 65535, 65536, 65537, 200000 };
        // 3000 entries in 30 directories of 100 each: D0 holds F0 to F99.
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "D" + std::to_string(i / 100) + "/F" + std::to_string(i) + ".DAT";
            // Entries 0, 750, 1500 and 2250 get 65535, 65536, 65537 and 200000 bytes. The others
            // get i*7919 mod 300 bytes: entry 1 has 119, and entry 300 is empty.
            const uint64_t size = i % 750 == 0 ? large[(i / 750) % 4] : uint64_t(i * 7919 % 300);
            entries.push_back(patterned(name, size, i));
        }
        RarWriter::Options options;
        options.volumeSize = volumeSize;
        const WrittenSet set = writeSet(path("set"), "MANY.RAR", entries, options);
        // Split at 150000 bytes, the set must reach more than three volumes, so block ends meet
        // volume ends too.
        QVERIFY(volumeSize == 0 || set.volumes.size() > 3);
        const Outcome outcome = runLayer(set.first, path("out"));
        QCOMPARE(outcome.openResult, 0u);
        QCOMPARE(outcome.endResult, ERAR_END_ARCHIVE);
        QCOMPARE(outcome.results, QList<int>(qsizetype(entries.size()), 0));
        QCOMPARE(tree(path("out")), expectedTree(entries));
    }

    // A volume cut short while it is read (a disk pulled, a file replaced)
    // ends the reading at the cut, wherever the cut falls, never in a loop.
    void volumeShortenedWhileRead()
    {
        std::vector<Entry> entries;
        // 1000 small entries of 0 to 299 bytes each, written as one archive.
        for (int i = 0; i < 1000; ++i)
            entries.push_back(patterned("F" + std::to_string(i) + ".DAT", uint64_t(i * 7919 % 300), i));
        const WrittenSet set = writeSet(path("set"), "CUT.RAR", entries, {});
        // 55 cut positions, from 70001 to 71999 in steps of 37, so the cut falls at many offsets
        // within headers and data.
        for (qint64 cut = 70001; cut < 72000; cut += 37) {
            const QString copy = path("cut.rar");
            QFile::remove(copy);
            QVERIFY(QFile::copy(set.first, copy));
            Callbacks callbacks;
            // The copy is shortened when the first chunk arrives, under the open handle, after
            // reading has begun.
            callbacks.data = [&](int chunk) {
                if (chunk == 0)
                    QFile::resize(copy, cut);
                return 1;
            };
            const QString out = path("out" + QString::number(cut));
            const Outcome outcome = runLayer(copy, out, callbacks);
            // Fewer headers than entries means reading stopped at the cut; getting here at all
            // means it did not loop.
            QVERIFY2(outcome.names.size() < qsizetype(entries.size()), qPrintable(QString::number(cut)));
            // Each cut writes into its own directory, removed afterwards so the next run starts
            // empty.
            QDir(out).removeRecursively();
        }
    }

    void boundaryIsWhereLibarchiveAloneStops()
    {
        // The reason the layer carries on by itself: libarchive, given the
        // same volumes, loses the entries after the boundary.
        RarWriter::Options options;
        options.volumeSize = 30000;
        options.breakAfter.insert("DATA/SECTORS/SECTOR1.DAT");
        const auto entries = sampleRelease();
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        // libarchive reports no failure here, yet produces fewer files than the set holds, as the
        // next line checks.
        QVERIFY(runLibarchive(set.volumes, path("libarchive")).isEmpty());
        QVERIFY(tree(path("libarchive")).size() < expectedTree(entries).size());
        const Outcome outcome = runLayer(set.first, path("out"));
        // The layer, given only the first volume, produces the whole tree.
        QCOMPARE(tree(path("out")), expectedTree(entries));
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("missing first volume") << "missing" << ERAR_EOPEN;
        QTest::newRow("a directory") << "directory" << ERAR_EOPEN;
        QTest::newRow("not a RAR file") << "text" << ERAR_BAD_ARCHIVE;
        QTest::newRow("empty file") << "empty" << ERAR_BAD_ARCHIVE;
        QTest::newRow("damaged main header") << "main" << ERAR_BAD_DATA;
        QTest::newRow("signature only") << "signature" << ERAR_BAD_DATA;
    }
    void openFailures()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        // The archive path, replaced by the first volume of a written set in the "main" case.
        QString archive = path("set/game.rar");
        QDir().mkpath(path("set"));
        if (kind == "directory") {
            // A directory stands where the archive file is expected.
            QDir().mkpath(archive);
        } else if (kind == "text") {
            TestSupport::writeFile(archive, "Release title: Star Cruiser\r\n");
        } else if (kind == "empty") {
            TestSupport::writeFile(archive, "");
        } else if (kind == "signature") {
            // A file holding only a seven-byte signature and nothing after it.
            TestSupport::writeFile(archive, QByteArray("Rar!\x1a\x07\x00", 7));
        } else if (kind == "main") {
            RarWriter::Options options;
            options.volumeSize = 9000;
            options.damage.brokenMainHeader = true;
            // Several volumes are written, but the main header of the first is damaged, so opening
            // fails.
            archive = writeSet(path("set"), "game.rar", sampleRelease(), options).first;
        }
        const Outcome outcome = runLayer(archive, path("out"));
        QCOMPARE(int(outcome.openResult), code);
        // A failed open returns no handle, so no header is read and nothing is written.
        QVERIFY(outcome.names.isEmpty());
        QVERIFY(tree(path("out")).isEmpty());
    }

    void wrongCrcFailsTheEntry_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<quint64>("volumeSize");
        QTest::addColumn<bool>("solid");
        for (bool solid : { false, true }) {
            // The suffix for the row names, which marks the solid rows.
            const char* path = solid ? ", solid" : "";
            QTest::addRow("whole entry%s", path) << "PLAY.SH" << quint64(0) << solid;
            // With 9000-byte volumes this 40000-byte entry spans volumes; its CRC can only be
            // checked when its last part has been read.
            QTest::addRow("entry across volumes (CRC in its last part)%s", path) << "DATA/STARMAP.DAT" << quint64(9000) << solid;
        }
    }
    void wrongCrcFailsTheEntry()
    {
        QFETCH(QString, damaged);
        QFETCH(quint64, volumeSize);
        QFETCH(bool, solid);
        RarWriter::Options options;
        options.volumeSize = volumeSize;
        options.solid = solid;
        options.damage.wrongCrc = damaged.toStdString();
        const auto entries = sampleRelease();
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        // Both operations write into the same output; testing writes nothing, so the tree checked
        // below is the extraction's.
        for (int operation : { RAR_TEST, RAR_EXTRACT }) {
            Callbacks callbacks;
            callbacks.operation = operation;
            const Outcome outcome = runLayer(set.first, path("out"), callbacks);
            // Only the damaged entry fails; every other entry and the end of the set read
            // normally.
            QCOMPARE(outcome.resultOf(damaged), ERAR_BAD_DATA);
            for (int i = 0; i < outcome.names.size(); ++i)
                if (outcome.names[i] != damaged)
                    QCOMPARE(outcome.results[i], 0);
            QCOMPARE(outcome.endResult, ERAR_END_ARCHIVE);
        }
        // No damaged file in place, no temporary one either.
        QStringList expected = expectedTree(entries);
        // The negative lookahead drops the damaged file's line, the name followed by a space, and
        // keeps its parent directories. escape() makes '.' and '/' match literally.
        expected = expected.filter(QRegularExpression("^(?!" + QRegularExpression::escape(damaged) + " )"));
        QCOMPARE(tree(path("out")), expected);
    }

    void damagedHeaderEndsReadingWith12()
    {
        RarWriter::Options options;
        options.damage.brokenHeader = "DATA/STARMAP.DAT";
        const WrittenSet set = writeSet(path("set"), "game.rar", sampleRelease(), options);
        const Outcome outcome = runLayer(set.first, path("out"));
        // The entries before the broken header are read and processed normally.
        QCOMPARE(outcome.names, (QStringList { "DATA/SECTORS/SECTOR1.DAT", "DATA/SECTORS/SECTOR2.DAT", "DATA/SECTORS" }));
        QCOMPARE(outcome.results, (QList<int> { 0, 0, 0 }));
        // The broken header ends the loop with ERAR_BAD_DATA instead of ERAR_END_ARCHIVE.
        QCOMPARE(outcome.endResult, ERAR_BAD_DATA);
    }

    void truncatedLastVolume_data()
    {
        QTest::addColumn<bool>("solid");
        QTest::newRow("stored, read by the layer") << false;
        QTest::newRow("solid, read by libarchive") << true;
    }
    void truncatedLastVolume()
    {
        QFETCH(bool, solid);
        RarWriter::Options options;
        options.solid = solid;
        options.volumeSize = 20000;
        // 15000 and 30000 bytes in 20000-byte volumes need the three volumes checked below;
        // big.bin runs on after the first.
        std::vector<Entry> entries { patterned("first.bin", 15000, 1), patterned("big.bin", 30000, 2) };
        options.damage.truncateVolume = 2;
        options.damage.truncateBytes = 1000; // the end block and some of big.bin's data
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        QCOMPARE(set.volumes.size(), 3);
        const Outcome outcome = runLayer(set.first, path("out"));
        // first.bin comes out whole; big.bin, whose data runs into the shortened volume, fails
        // with ERAR_BAD_ARCHIVE.
        QCOMPARE(outcome.results, (QList<int> { 0, ERAR_BAD_ARCHIVE }));
        // No partial big.bin is left behind.
        QCOMPARE(tree(path("out")), expectedTree({ entries[0] }));
    }

    void destinationNotWritable()
    {
        // A file stands where the set needs a directory.
        const WrittenSet set = writeSet(path("set"), "game.rar", sampleRelease(), {});
        // Created before runLayer; runLayer's mkpath of the existing out directory leaves the file
        // alone.
        TestSupport::writeFile(path("out/DATA"), "in the way");
        const Outcome outcome = runLayer(set.first, path("out"));
        for (int i = 0; i < outcome.names.size(); ++i)
            QCOMPARE(outcome.results[i], outcome.names[i].startsWith("DATA") ? ERAR_ECREATE : 0);
        QCOMPARE(TestSupport::readFile(path("out/DATA")), QByteArray("in the way"));
        // Without times, the tree lists the DATA file, PLAY.SH and README.TXT.
        QCOMPARE(tree(path("out"), false).size(), 3); // DATA (the file), PLAY.SH, README.TXT
    }

    void fullFilesystemGives19AndNoPartialFile()
    {
        const QString mountPoint = path("small");
        QDir().mkpath(mountPoint);
        // Mounting needs root. A 256 KiB tmpfs gives a filesystem that fills up during the test.
        if (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("cannot mount a small tmpfs here (needs root)");
        // The destructor detaches the mount on every way out of the test, so the temporary
        // directory can be removed.
        struct Unmount {
            QByteArray point;
            ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
        } unmount { QFile::encodeName(mountPoint) };

        // The 1 MiB file cannot fit in 256 KiB; the small files before and after it can.
        std::vector<Entry> entries { text("small.txt", "fits"), patterned("huge.bin", 1024 * 1024, 5),
            text("after.txt", "still fits") };
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, {});
        const Outcome outcome = runLayer(set.first, mountPoint + "/out");
        // The failed write does not stop the entry after it.
        QCOMPARE(outcome.results, (QList<int> { 0, ERAR_EWRITE, 0 }));
        // Neither a partial huge.bin nor a temporary file is left on the small filesystem.
        QCOMPARE(tree(mountPoint + "/out"), expectedTree({ entries[0], entries[2] }));
    }

    void callbackAnsweringZeroStopsTheEntry_data()
    {
        QTest::addColumn<bool>("solid");
        QTest::newRow("stored, read by the layer") << false;
        QTest::newRow("solid, read by libarchive") << true;
    }
    void callbackAnsweringZeroStopsTheEntry()
    {
        QFETCH(bool, solid);
        std::vector<Entry> entries { patterned("big.bin", 1024 * 1024, 7), text("next.txt", "next") };
        RarWriter::Options options;
        options.solid = solid;
        // With 300000-byte volumes the 1 MiB entry spans several volumes.
        options.volumeSize = 300000; // the rest of big.bin runs on in later volumes
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        Callbacks callbacks;
        // Chunk 3 is the fourth chunk of big.bin; answering 0 to it stops the entry.
        callbacks.data = [](int n) { return n == 3 ? 0 : 1; };
        const Outcome outcome = runLayer(set.first, path("out"), callbacks);
        // The stopped entry fails with ERAR_EWRITE and next.txt after it still extracts.
        QCOMPARE(outcome.results, (QList<int> { ERAR_EWRITE, 0 }));
        // Four chunks of big.bin reach the callback up to the refusal; its remaining data produces
        // no more calls.
        QCOMPARE(outcome.chunkSizes.size(), 5); // four of big.bin, then next.txt
        // big.bin is not left in the output, partial or otherwise.
        QCOMPARE(tree(path("out")), expectedTree({ entries[1] }));
    }

    void dataComesInBoundedChunks()
    {
        // 3 MiB plus 17 bytes, spread over volumes of 1 MiB.
        std::vector<Entry> entries { patterned("big.bin", 3 * 1024 * 1024 + 17, 9) };
        RarWriter::Options options;
        options.volumeSize = 1024 * 1024;
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        const Outcome outcome = runLayer(set.first, path("out"));
        QCOMPARE(outcome.results, QList<int> { 0 });
        qint64 total = 0;
        for (int size : outcome.chunkSizes) {
            QVERIFY(size > 0 && size <= 64 * 1024);
            total += size;
        }
        // The chunks add up to the exact entry size, so nothing is delivered twice or lost at a
        // volume end.
        QCOMPARE(total, qint64(entries[0].size));
        // 3 MiB in chunks of at most 64 KiB needs at least 48 chunks.
        QVERIFY(outcome.chunkSizes.size() >= 48);
    }

    void missingVolumeAskedForAndPutBack()
    {
        RarWriter::Options options;
        options.volumeSize = 9000;
        const auto entries = sampleRelease();
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        // At least four volumes, so the third is removed and there is one after it.
        QVERIFY(set.volumes.size() >= 4);
        const QString missing = set.volumes[2];
        QVERIFY(QFile::rename(missing, path("aside")));
        int asked = 0;
        Callbacks callbacks;
        // Notices are accepted. A request is also answered 1, but the volume comes back only on
        // the second request.
        callbacks.volume = [&](const QString&, int mode) {
            if (mode != RAR_VOL_ASK)
                return 1;
            // The first answer is OK without the disk: it is asked for again.
            if (++asked == 2)
                QFile::rename(path("aside"), missing);
            return 1;
        };
        const Outcome outcome = runLayer(set.first, path("out"), callbacks);
        QCOMPARE(outcome.results, QList<int>(qsizetype(entries.size()), 0));
        QCOMPARE(tree(path("out")), expectedTree(entries));

        QList<VolumeCall> expected;
        for (int i = 1; i < set.volumes.size(); ++i) {
            if (i == 2) {
                // The third volume is requested twice before its notice: once when first missed,
                // and again after the first answer left it missing.
                expected.append({ RAR_VOL_ASK, missing, true });
                expected.append({ RAR_VOL_ASK, missing, true });
            }
            // Every later volume gets one notice, in order.
            expected.append({ RAR_VOL_NOTIFY, set.volumes[i], true });
        }
        QCOMPARE(outcome.volumeCalls.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(outcome.volumeCalls[i].mode, expected[i].mode);
            QCOMPARE(outcome.volumeCalls[i].path, expected[i].path);
            QVERIFY(QFileInfo(outcome.volumeCalls[i].path).isAbsolute());
            // Every volume change came from inside RARProcessFile, for an entry that spans
            // volumes.
            QVERIFY(outcome.volumeCalls[i].duringProcessing);
        }
    }

    void missingVolumeGivenUp_data()
    {
        QTest::addColumn<bool>("withCallback");
        QTest::addColumn<QString>("breakAfter");
        QTest::newRow("answer 0, entry across volumes") << true << QString();
        QTest::newRow("no callback") << false << QString();
        QTest::newRow("answer 0, volume ends between entries") << true << QString("DATA/SECTORS/SECTOR2.DAT");
    }
    void missingVolumeGivenUp()
    {
        QFETCH(bool, withCallback);
        QFETCH(QString, breakAfter);
        RarWriter::Options options;
        // 9000-byte volumes cut entries in the middle.
        options.volumeSize = 9000;
        if (!breakAfter.isEmpty()) {
            // 40000-byte volumes with a break after SECTOR2.DAT make the second volume start at an
            // entry's header.
            options.volumeSize = 40000;
            options.breakAfter.insert(breakAfter.toStdString());
        }
        const auto entries = sampleRelease();
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        // The second volume is gone, and nothing puts it back.
        QVERIFY(QFile::remove(set.volumes[1]));
        Callbacks callbacks;
        callbacks.setVolume = withCallback;
        const Outcome outcome = runLayer(set.first, path("out"), callbacks);
        QVERIFY(!outcome.results.isEmpty());
        // The entry being read when the volume was missed gets ERAR_EOPEN, and reading ends with
        // the same code.
        QCOMPARE(outcome.results.last(), ERAR_EOPEN);
        QCOMPARE(outcome.endResult, ERAR_EOPEN);
        if (withCallback) {
            // With the default answer of 0, the layer asks once and gives up.
            QCOMPARE(outcome.volumeCalls.size(), 1);
            QCOMPARE(outcome.volumeCalls[0].mode, RAR_VOL_ASK);
            QCOMPARE(outcome.volumeCalls[0].path, set.volumes[1]);
            QVERIFY(outcome.volumeCalls[0].duringProcessing);
        }
        const QString failed = outcome.names.last();
        const QStringList written = tree(path("out"));
        if (breakAfter.isEmpty())
            QVERIFY(written.filter(failed + " ").isEmpty()); // nothing of the entry that was cut
        else
            QCOMPARE(failed, breakAfter); // complete, but the set cannot go on
    }

    void volumesFoundIgnoringCase()
    {
        RarWriter::Options options;
        options.volumeSize = 9000;
        const auto entries = sampleRelease();
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        // The second and third volumes get names differing in case from the set's name.
        QVERIFY(QFile::rename(set.volumes[1], path("set/GAME.R00")));
        QVERIFY(QFile::rename(set.volumes[2], path("set/Game.r01")));
        // The first volume is opened as GAME.RAR although it is game.rar on disk, so finding it is
        // case-insensitive too.
        const Outcome outcome = runLayer(path("set/GAME.RAR"), path("out"));
        QCOMPARE(outcome.openResult, 0u);
        QCOMPARE(outcome.results, QList<int>(qsizetype(entries.size()), 0));
        QCOMPARE(tree(path("out")), expectedTree(entries));
        // The notice names the file as it is on disk, not as the layer would spell it.
        QCOMPARE(outcome.volumeCalls.value(0).path, path("set/GAME.R00"));
    }

    void zeroSizeEntriesAndBlanksInNames()
    {
        // Leading, inner and trailing blanks in names, zero-size files and directories, with one
        // empty directory.
        std::vector<Entry> entries { Entry::file(" leading blank.txt", "a", 1700000000),
            Entry::file("trailing blank.txt  ", "", 1700000000), Entry::file("in side/a b.txt", "", 1700000000),
            Entry::directory("empty dir"), Entry::directory("in side") };
        RarWriter::Options options;
        // 200-byte volumes put a volume boundary close to every header.
        options.volumeSize = 200; // a volume for nearly every entry
        const WrittenSet set = writeSet(path("set"), "blanks.rar", entries, options);
        const Outcome outcome = runLayer(set.first, path("out"));
        QCOMPARE(outcome.names, (QStringList { " leading blank.txt", "trailing blank.txt  ", "in side/a b.txt", "empty dir", "in side" }));
        // Only " leading blank.txt" has a byte; directories report 0.
        QCOMPARE(outcome.sizes, (QList<quint64> { 1, 0, 0, 0, 0 }));
        QCOMPARE(outcome.results, (QList<int> { 0, 0, 0, 0, 0 }));
        QCOMPARE(tree(path("out")), expectedTree(entries));
        // The trailing blanks survive on disk, and the empty file exists with size 0.
        QCOMPARE(QFileInfo(path("out/trailing blank.txt  ")).size(), 0);
    }

    void comment_data()
    {
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<unsigned>("bufferSize");
        QTest::addColumn<unsigned>("state");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("stored comment") << QByteArray("Star Cruiser\r\ngreetings") << 16384u << 1u << QByteArray("Star Cruiser\r\ngreetings");
        QTest::newRow("no comment") << QByteArray() << 16384u << 0u << QByteArray();
        // An 8-byte buffer holds the first 7 bytes plus a terminator and reports ERAR_NO_MEMORY.
        QTest::newRow("buffer too small") << QByteArray("0123456789") << 8u << unsigned(ERAR_NO_MEMORY) << QByteArray("0123456");
        // With no buffer the state is 0 even though the archive has a comment.
        QTest::newRow("no buffer") << QByteArray("ignored") << 0u << 0u << QByteArray();
    }
    void comment()
    {
        QFETCH(QByteArray, comment);
        QFETCH(unsigned, bufferSize);
        QFETCH(unsigned, state);
        QFETCH(QByteArray, read);
        RarWriter::Options options;
        options.volumeSize = 9000;
        options.comment = comment.toStdString();
        const auto entries = sampleRelease();
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        Callbacks callbacks;
        callbacks.commentBufferSize = bufferSize;
        const Outcome outcome = runLayer(set.first, path("out"), callbacks);
        QCOMPARE(outcome.openResult, 0u);
        QCOMPARE(outcome.commentState, state);
        QCOMPARE(outcome.comment, read);
        // Reading the comment, or failing to, does not change extraction.
        QCOMPARE(tree(path("out")), expectedTree(entries));
    }

    void listingWritesNothing()
    {
        RarWriter::Options options;
        options.volumeSize = 9000;
        const auto entries = sampleRelease();
        const WrittenSet set = writeSet(path("set"), "game.rar", entries, options);
        Callbacks callbacks;
        callbacks.openMode = RAR_OM_LIST;
        const Outcome outcome = runLayer(set.first, path("out"), callbacks);
        QCOMPARE(outcome.names.size(), qsizetype(entries.size()));
        QCOMPARE(outcome.results, QList<int>(qsizetype(entries.size()), 0));
        QCOMPARE(outcome.endResult, ERAR_END_ARCHIVE);
        // Listing delivers no data, and each entry's result is still 0.
        QVERIFY(outcome.chunkSizes.isEmpty());
        // Nothing is written, although runLayer creates the out directory itself.
        QVERIFY(tree(path("out")).isEmpty());
    }

    void traversalWritesNothingOutside_data()
    {
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("accepted");
        // Entries: "name" is a file, "name -> target" a symbolic link.
        QTest::newRow("dot-dot") << QStringList { "../x" } << QStringList { "ok.txt" };
        QTest::newRow("dot-dot inside the path") << QStringList { "a/../../x", "a/b/../../../x" } << QStringList { "a/ok.txt" };
        QTest::newRow("backslash dot-dot") << QStringList { "..\\x", "a\\..\\..\\x" } << QStringList {};
        QTest::newRow("absolute") << QStringList { "/tmp/merik-absolute-test", "\\x", "C:\\x" } << QStringList {};
        QTest::newRow("link pointing outside") << QStringList { "up -> ../..", "abs -> /etc", "sneaky -> a/../../x" }
                                               << QStringList { "a/" };
        // The test creates "out" as a link to ".." before extracting, so writing into out/ would
        // land in root.
        QTest::newRow("writing through a link outside (already there)")
            << QStringList { "out/x", "out/y/z" } << QStringList { "ok.txt" };
        // A link that stays inside is written through: the files land in sub/.
        QTest::newRow("writing through a link inside")
            << QStringList {} << QStringList { "sub/", "in -> sub", "in/x", "in/deeper/y" };
    }
    void traversalWritesNothingOutside()
    {
        QFETCH(QStringList, refused);
        QFETCH(QStringList, accepted);
        // The pre-existing link is chosen by the row name.
        const bool existingLink = QString(QTest::currentDataTag()).contains("already there");
        std::vector<Entry> entries;
        // Accepted entries come first, so index i < accepted.size() below tells which results must
        // be 0.
        QStringList order = accepted;
        order += refused;
        for (const QString& item : order) {
            // Only an arrow after a non-empty name marks a link.
            const qsizetype arrow = item.indexOf(" -> ");
            if (arrow > 0)
                entries.push_back(Entry::symlink(item.left(arrow).toStdString(), item.mid(arrow + 4).toStdString()));
            else if (item.endsWith('/'))
                entries.push_back(Entry::directory(item.chopped(1).toStdString()));
            else
                entries.push_back(text(item.toStdString(), "payload " + item.toStdString()));
        }
        const WrittenSet set = writeSet(path("set"), "evil.rar", entries, {});
        const QString root = path("root");
        // The destination is one level inside root, so anything written through one ".." shows up
        // in root's tree.
        const QString destination = root + "/dest";
        QDir().mkpath(destination);
        // A file outside the destination shows any overwrite in the before and after comparison.
        TestSupport::writeFile(root + "/sentinel", "outside");
        if (existingLink)
            QVERIFY(QFile::link("..", destination + "/out"));
        // A snapshot of root before extraction, to compare against afterwards.
        const QStringList outsideBefore = tree(root);

        const Outcome outcome = runLayer(set.first, destination);
        QCOMPARE(outcome.names.size(), order.size());
        for (int i = 0; i < order.size(); ++i) {
            const bool refuse = i >= accepted.size();
            // An entry fails with ERAR_ECREATE exactly when it is a refused one; the message names
            // it with its result.
            QVERIFY2((outcome.results[i] == ERAR_ECREATE) == refuse, qPrintable(order[i] + ": " + QString::number(outcome.results[i])));
            if (!refuse)
                QCOMPARE(outcome.results[i], 0);
        }
        QVERIFY(!QFileInfo::exists("/tmp/merik-absolute-test"));
        // "../x" resolved from the destination would be root/x.
        QVERIFY(!QFileInfo::exists(root + "/x"));
        QStringList inside = tree(destination, false);
        // Only the accepted entries (and their directories) are there.
        std::vector<Entry> acceptedEntries(entries.begin(), entries.begin() + accepted.size());
        QStringList expected = expectedTree(acceptedEntries);
        for (QString& line : expected)
            line = line.section(" @", 0, 0);
        if (existingLink) {
            expected << "out -> ..";
            expected.sort();
        }
        if (QString(QTest::currentDataTag()) == QLatin1String("writing through a link inside")) {
            // Paths through the link are expected under sub/. "in/deeper/y" gives parents "in/"
            // and "in/deeper/", which become "sub/" and "sub/deeper/". "sub/" then appears twice,
            // so duplicates are removed.
            expected.replaceInStrings(QRegularExpression("^in/"), "sub/");
            expected.removeDuplicates();
            expected.sort();
        }
        QCOMPARE(inside, expected);
        QStringList outsideAfter = tree(root);
        // The destination's own lines are left out; everything else under root must be unchanged.
        outsideAfter = outsideAfter.filter(QRegularExpression("^(?!dest/)"));
        QCOMPARE(outsideAfter, outsideBefore.filter(QRegularExpression("^(?!dest/)")));
    }
};

// The tests need no GUI, so the core application object is enough.
QTEST_GUILESS_MAIN(TestUnrar)
#include "test_unrar.moc"
