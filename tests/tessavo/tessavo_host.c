/* A host program written in C, as a host site would write one: it loads libTessavo.so with dlopen,
 * lays cards on the simulated SR reader and checks what the library hands back and what it keeps in
 * the host's own SQLite database (read here with SQLite's C library, independently of the library). */

#define _GNU_SOURCE
#include "Tessavo.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(cond, ...)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            ++failures;                                                                                      \
            fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond);                                  \
            fprintf(stderr, __VA_ARGS__);                                                                    \
            fputc('\n', stderr);                                                                             \
        }                                                                                                    \
    } while (0)

static const char *(*pGetChipID)(void);
static void (*pFTessavo)(TCardReadResult *, void *, const char *);
static const char *(*pFShowCard)(const char *, const char *);

static char work[1024];

static const char *path_in(const char *folder, const char *name)
{
    static char buf[8][4096];
    static int next = 0;
    char *p = buf[next++ % 8];
    snprintf(p, sizeof buf[0], "%s/%s", folder, name);
    return p;
}

static int write_file(const char *path, const void *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    int ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

static long read_file(const char *path, unsigned char *data, size_t cap)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    size_t n = fread(data, 1, cap, f);
    fclose(f);
    return (long)n;
}

static int file_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

static uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* A BMP file: "BM", the size in the header equal to the bytes, a known info header, a sane picture. */
static int is_valid_bmp(const unsigned char *b, long n)
{
    if (n < 54 || b[0] != 'B' || b[1] != 'M' || (long)le32(b + 2) != n)
        return 0;
    uint32_t offset = le32(b + 10), header = le32(b + 14);
    int32_t width = (int32_t)le32(b + 18), height = (int32_t)le32(b + 22);
    unsigned bits = b[28] | b[29] << 8;
    if (header < 40 || offset < 14 + header || offset >= (uint32_t)n || width <= 0 || height == 0)
        return 0;
    long row = ((long)width * bits + 31) / 32 * 4;
    return bits >= 1 && (long)offset + row * labs((long)height) <= n;
}

/* ---- the host database ---- */

static sqlite3 *open_db(const char *path)
{
    sqlite3 *db = NULL;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) != SQLITE_OK) {
        sqlite3_close(db);
        return NULL;
    }
    return db;
}

static int make_host_db(const char *path, int withTable)
{
    sqlite3 *db = open_db(path);
    if (!db)
        return 0;
    int ok = sqlite3_exec(db,
                          withTable ? "create table Card_Info(ID text, name text, sex text, people text, "
                                      "Bday text, Addr text, Dep text, Vid text, photo blob)"
                                    : "create table Other(x)",
                          NULL, NULL, NULL) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

static int count_rows(const char *dbPath, const char *where)
{
    sqlite3 *db = open_db(dbPath);
    if (!db)
        return -1;
    char sql[512];
    snprintf(sql, sizeof sql, "select count(*) from Card_Info %s", where);
    sqlite3_stmt *st = NULL;
    int n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

/* The text column of the row with the given rowid-ordered index; "" when missing. */
static const char *column_of(const char *dbPath, const char *id, const char *column)
{
    static char buf[4096];
    buf[0] = 0;
    sqlite3 *db = open_db(dbPath);
    if (!db)
        return buf;
    char sql[256];
    snprintf(sql, sizeof sql, "select %s from Card_Info where ID=?", column);
    sqlite3_stmt *st = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            snprintf(buf, sizeof buf, "%s", (const char *)sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return buf;
}

/* The photo of the card with this ID into out; its size, -1 when NULL or missing. */
static long photo_of(const char *dbPath, const char *id, unsigned char *out, long cap)
{
    long n = -1;
    sqlite3 *db = open_db(dbPath);
    if (!db)
        return -1;
    sqlite3_stmt *st = NULL;
    if (sqlite3_prepare_v2(db, "select photo from Card_Info where ID=?", -1, &st, NULL) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_BLOB) {
            n = sqlite3_column_bytes(st, 0);
            if (n > cap)
                n = cap;
            memcpy(out, sqlite3_column_blob(st, 0), (size_t)n);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

/* Width and height of a PNG file from its IHDR chunk; 0 when it is no PNG. */
static int png_size(const char *path, uint32_t *w, uint32_t *h)
{
    unsigned char b[24];
    if (read_file(path, b, sizeof b) != (long)sizeof b || memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0 ||
        memcmp(b + 12, "IHDR", 4) != 0)
        return 0;
    *w = be32(b + 16);
    *h = be32(b + 20);
    return 1;
}

static int starts_with(const char *text, const char *prefix)
{
    return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

/* ---- the simulated SR reader (the stand-ins' state folder, see the README) ---- */

static char state[2048];

static int attach_reader(void)
{
    char dir[4200];
    snprintf(dir, sizeof dir, "%s/sridreadcard", state);
    return mkdir(dir, 0700) == 0 || errno == EEXIST;
}

static void detach_reader(void)
{
    char cmd[8400];
    snprintf(cmd, sizeof cmd, "%s/sridreadcard", state);
    unlink(path_in(cmd, "card.txt"));
    unlink(path_in(cmd, "photo.bmp"));
    unlink(path_in(cmd, "deviceid"));
    rmdir(cmd);
}

/* A 24-bit BMP of w x h pixels in one colour. */
static long make_bmp(unsigned char *out, int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    long row = (w * 3 + 3) / 4 * 4, size = 54 + row * h;
    memset(out, 0, (size_t)size);
    out[0] = 'B';
    out[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = (unsigned char)(size >> (8 * i));
        out[18 + i] = (unsigned char)(w >> (8 * i));
        out[22 + i] = (unsigned char)(h >> (8 * i));
    }
    out[10] = 54;
    out[14] = 40;
    out[26] = 1;
    out[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = out + 54 + y * row + x * 3;
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    return size;
}

static unsigned char photoBytes[200000];
static long photoSize;

/* Lays a card on the reader: the fields as "key=value" lines, and a photo unless photo is 0. */
static int put_card(const char *name, const char *address, const char *idno, int photo)
{
    char dir[4200], text[4096];
    snprintf(dir, sizeof dir, "%s/sridreadcard", state);
    int n = snprintf(text, sizeof text,
                     "name=%s\nsex=男\nnation=汉\nborn=19900101\naddress=%s\nidno=%s\n"
                     "grantdept=北京市公安局东城分局\nuserlife=20200101-20400101\n",
                     name, address, idno);
    if (!write_file(path_in(dir, "card.txt"), text, (size_t)n))
        return 0;
    unlink(path_in(dir, "photo.bmp"));
    return !photo || write_file(path_in(dir, "photo.bmp"), photoBytes, (size_t)photoSize);
}

static char connection[8400];

/* One host thread: three reads; counts the reads that failed. */
static int threadFailures = 0;
static pthread_mutex_t threadFailuresLock = PTHREAD_MUTEX_INITIALIZER;

static void *read_three(void *arg)
{
    (void)arg;
    for (int i = 0; i < 3; ++i) {
        TCardReadResult r;
        memset(&r, 0, sizeof r);
        pFTessavo(&r, NULL, connection);
        if (r.Msg || !r.Name) {
            pthread_mutex_lock(&threadFailuresLock);
            ++threadFailures;
            pthread_mutex_unlock(&threadFailuresLock);
        }
    }
    return NULL;
}

static TCardReadResult read_card(const char *conn)
{
    TCardReadResult r;
    memset(&r, 0, sizeof r);
    pFTessavo(&r, NULL, conn);
    return r;
}

/* ---- FShowCard in a process of its own, whose end tells whether the library ended it ---- */

static int copy_file(const char *from, const char *to)
{
    static unsigned char data[64 << 20];
    long n = read_file(from, data, sizeof data);
    return n > 0 && write_file(to, data, (size_t)n);
}

/* The library with the reader libraries it links, copied into a folder of its own (its log, Tessavo.log,
 * goes there). */
static char libDir[1100];
static char libPath[1200];

static int copy_library(void)
{
    const char *names[] = {"libTessavo.so", "libSRIDreadcard.so", "libWltRS.so"};
    char from[4200];
    snprintf(libDir, sizeof libDir, "%s/lib", work);
    mkdir(libDir, 0700);
    for (int i = 0; i < 3; ++i) {
        snprintf(from, sizeof from, "%s", TESSAVO_LIBRARY);
        char *slash = strrchr(from, '/');
        snprintf(slash + 1, sizeof from - (size_t)(slash + 1 - from), "%s", names[i]);
        if (!copy_file(from, path_in(libDir, names[i])))
            return 0;
    }
    snprintf(libPath, sizeof libPath, "%s/libTessavo.so", libDir);
    return 1;
}

/* Runs this program with arguments in an environment changed by settings ("NAME=value" sets,
 * "NAME" removes); its standard output into out, its standard error into err. Returns the wait
 * status. */
static int run_child(char *const args[], const char *const settings[], char *out, size_t outSize, char *err,
                     size_t errSize)
{
    int outPipe[2];
    char errFile[1200];
    snprintf(errFile, sizeof errFile, "%s/child-stderr", work);
    if (pipe(outPipe) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; settings[i]; ++i) {
            const char *eq = strchr(settings[i], '=');
            if (eq) {
                char name[256];
                snprintf(name, sizeof name, "%.*s", (int)(eq - settings[i]), settings[i]);
                setenv(name, eq + 1, 1);
            } else {
                unsetenv(settings[i]);
            }
        }
        dup2(outPipe[1], 1);
        close(outPipe[0]);
        close(outPipe[1]);
        FILE *e = fopen(errFile, "w");
        if (e)
            dup2(fileno(e), 2);
        execv("/proc/self/exe", args);
        _exit(127);
    }
    close(outPipe[1]);
    size_t used = 0;
    ssize_t n;
    while ((n = read(outPipe[0], out + used, outSize - 1 - used)) > 0 && used + (size_t)n < outSize - 1)
        used += (size_t)n;
    out[used] = 0;
    close(outPipe[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    long m = read_file(errFile, (unsigned char *)err, errSize - 1);
    err[m > 0 ? m : 0] = 0;
    return status;
}

static int ended_normally(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static const char *how_it_ended(int status)
{
    static char text[64];
    if (WIFSIGNALED(status))
        snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(status));
    else
        snprintf(text, sizeof text, "exit code %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return text;
}

/* "showcard <library> <database> <id>": one FShowCard; prints its result. A dialog that never
 * returns ends the process after 30 s (SIGALRM). */
static int showcard_main(char **argv)
{
    alarm(30);
    void *lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return 3;
    *(void **)&pFShowCard = dlsym(lib, "FShowCard");
    char conn[4200];
    snprintf(conn, sizeof conn, "Driver=QSQLITE;Database=%s", argv[3]);
    const char *r = pFShowCard(argv[4], conn);
    printf("%s", r ? r : "(null)");
    fflush(stdout);
    dlclose(lib);
    return 0;
}

/* "threads <library> <database> <id> <picture folder>": FShowCard from the main thread, then from one
 * host thread, then from another, then from the main thread again. Each dialog is closed as a user
 * would, with the Escape key through the X server (xdotool), so it must take the display's input on
 * the thread that shows it. Prints one line per call; the first dialog also saves its picture. Hanging
 * ends the process after 60 s (SIGALRM). */
static const char *threadConn;
static const char *threadId;
static const char *threadResult;

static void *show_from_thread(void *arg)
{
    (void)arg;
    threadResult = pFShowCard(threadId, threadConn);
    return NULL;
}

/* Presses Escape in the dialog's window, again and again (a key pressed before the window takes input
 * is lost) until the call has returned: the dialog closes only when it takes the key. */
static volatile int showReturned;

static void *close_dialog(void *arg)
{
    (void)arg;
    while (!showReturned) {
        if (system(
                "xdotool search --onlyvisible --name '居民身份证' windowfocus key Escape >/dev/null 2>&1") !=
            0)
            usleep(100000);
        usleep(200000);
    }
    return NULL;
}

static int threads_main(char **argv)
{
    alarm(60);
    void *lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return 3;
    *(void **)&pFShowCard = dlsym(lib, "FShowCard");
    char conn[4200];
    snprintf(conn, sizeof conn, "Driver=QSQLITE;Database=%s", argv[3]);
    threadConn = conn;
    threadId = argv[4];
    {
        char shot[4400];
        snprintf(shot, sizeof shot, "%s/tessavo_host_showcard.png", argv[5]);
        unlink(shot);
        setenv("TESSAVO_SHOWCARD_SNAPSHOT", shot, 1);
        const char *r = pFShowCard(threadId, threadConn);
        unsetenv("TESSAVO_SHOWCARD_SNAPSHOT");
        uint32_t w = 0, h = 0;
        int picture = png_size(shot, &w, &h);
        printf("picture %s %ux%u\n", r ? r : "(null)", picture ? w : 0, picture ? h : 0);
        fflush(stdout);
    }
    const char *from[] = {"main", "thread", "thread", "main"};
    for (int i = 0; i < 4; ++i) {
        showReturned = 0;
        pthread_t closer;
        if (pthread_create(&closer, NULL, close_dialog, NULL) != 0)
            return 4;
        if (from[i][0] == 'm') {
            threadResult = pFShowCard(threadId, threadConn);
        } else {
            pthread_t t;
            if (pthread_create(&t, NULL, show_from_thread, NULL) != 0)
                return 4;
            pthread_join(t, NULL);
        }
        showReturned = 1;
        pthread_join(closer, NULL);
        printf("%s %s\n", from[i], threadResult ? threadResult : "(null)");
        fflush(stdout);
    }
    dlclose(lib);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "showcard") == 0)
        return showcard_main(argv);
    if (argc == 6 && strcmp(argv[1], "threads") == 0)
        return threads_main(argv);
    /* "load <library>": only load the library (its start-up runs) and end */
    if (argc == 3 && strcmp(argv[1], "load") == 0) {
        void *only = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (!only)
            fprintf(stderr, "dlopen: %s\n", dlerror());
        return only ? 0 : 1;
    }
    const char *outDir = getenv("QUORLAN_TEST_OUTPUT");
    char tmpl[] = "/tmp/tessavo-host-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 2;
    }
    snprintf(work, sizeof work, "%s", tmpl);
    snprintf(state, sizeof state, "%s/state", work);
    mkdir(state, 0700);
    setenv("QUORLAN_READER_STATE", state, 1);
    /* the host's current folder, where the reader leaves the photo it read */
    char hostDir[4200];
    snprintf(hostDir, sizeof hostDir, "%s/host", work);
    mkdir(hostDir, 0700);
    if (chdir(hostDir) != 0)
        return 2;

    void *lib = dlopen(TESSAVO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* the POSIX way of taking a function from dlsym */
    *(void **)&pGetChipID = dlsym(lib, "GetChipID");
    *(void **)&pFTessavo = dlsym(lib, "FTessavo");
    *(void **)&pFShowCard = dlsym(lib, "FShowCard");
    if (!pGetChipID || !pFTessavo || !pFShowCard) {
        fprintf(stderr, "missing export\n");
        return 1;
    }

    char dbPath[1100];
    snprintf(dbPath, sizeof dbPath, "%s/host.db", work);
    CHECK(make_host_db(dbPath, 1), "cannot make %s", dbPath);
    snprintf(connection, sizeof connection, "Driver=QSQLITE;Database=%s", dbPath);
    photoSize = make_bmp(photoBytes, 102, 126, 200, 60, 40);

    /* no reader attached */
    {
        TCardReadResult r = read_card(connection);
        CHECK(r.Msg && strcmp(r.Msg, "-1 没有找到阅读器") == 0, "Msg %s", r.Msg ? r.Msg : "(null)");
        CHECK(!r.Name && !r.IDCardNo, "fields touched after a failed read");
        const char *chip = pGetChipID();
        CHECK(chip && strcmp(chip, "-1 没有找到阅读器") == 0, "GetChipID %s", chip ? chip : "(null)");
        CHECK(count_rows(dbPath, "") == 0, "rows stored without a reader");
    }

    CHECK(attach_reader(), "cannot attach the reader");
    {
        char dir[4200];
        snprintf(dir, sizeof dir, "%s/sridreadcard", state);
        CHECK(write_file(path_in(dir, "deviceid"), "SR-HOST-0042\n", 13), "deviceid");
        const char *chip = pGetChipID();
        CHECK(chip && strcmp(chip, "SR-HOST-0042") == 0, "GetChipID %s", chip ? chip : "(null)");
    }

    /* the same card twice: one row, its photo the BMP the reader had */
    const char *id = "110101199001011234";
    CHECK(put_card("张三", "北京市东城区某某胡同12号", id, 1), "card");
    for (int round = 0; round < 2; ++round) {
        TCardReadResult r = read_card(connection);
        CHECK(!r.Msg, "round %d: Msg %s", round, r.Msg);
        CHECK(r.Name && strcmp(r.Name, "张三") == 0, "Name %s", r.Name ? r.Name : "(null)");
        CHECK(r.Sex && strcmp(r.Sex, "男") == 0, "Sex");
        CHECK(r.Nation && strcmp(r.Nation, "汉") == 0, "Nation");
        CHECK(r.Born && strcmp(r.Born, "19900101") == 0, "Born");
        CHECK(r.Address && strcmp(r.Address, "北京市东城区某某胡同12号") == 0, "Address");
        CHECK(r.IDCardNo && strcmp(r.IDCardNo, id) == 0, "IDCardNo");
        CHECK(r.IDCardNo2 && strcmp(r.IDCardNo2, id) == 0, "IDCardNo2");
        CHECK(r.GrantDept && strcmp(r.GrantDept, "北京市公安局东城分局") == 0, "GrantDept");
        CHECK(r.UserLife && strcmp(r.UserLife, "20200101-20400101") == 0, "UserLife");
        CHECK(count_rows(dbPath, "") == 1, "round %d: %d rows", round, count_rows(dbPath, ""));
    }
    {
        static unsigned char stored[400000];
        long n = photo_of(dbPath, id, stored, sizeof stored);
        CHECK(n == photoSize && memcmp(stored, photoBytes, (size_t)n) == 0, "photo differs (%ld bytes)", n);
        CHECK(is_valid_bmp(stored, n), "stored photo is not a BMP");
        /* no photo file of the person stays behind in the host's folder */
        CHECK(!file_exists("zp.wlt") && !file_exists("zp.bmp"), "photo files left in the current folder");
    }

    /* the card changed (a new address): its row is replaced by a new one */
    CHECK(put_card("张三", "北京市西城区新街口1号", id, 1), "changed card");
    {
        TCardReadResult r = read_card(connection);
        CHECK(!r.Msg, "Msg %s", r.Msg);
        CHECK(count_rows(dbPath, "") == 1, "%d rows", count_rows(dbPath, ""));
        CHECK(strcmp(column_of(dbPath, id, "Addr"), "北京市西城区新街口1号") == 0, "Addr %s",
              column_of(dbPath, id, "Addr"));
    }

    /* another person, with an apostrophe in the name, and a photo the decoder cannot read */
    const char *id2 = "11010120000229002X";
    CHECK(put_card("D'Arcy O''Neil", "Room 1'2", id2, 0), "second card");
    {
        TCardReadResult r = read_card(connection);
        CHECK(!r.Msg, "Msg %s", r.Msg);
        CHECK(r.Name && strcmp(r.Name, "D'Arcy O''Neil") == 0, "Name %s", r.Name ? r.Name : "(null)");
        CHECK(count_rows(dbPath, "") == 2, "%d rows", count_rows(dbPath, ""));
        CHECK(strcmp(column_of(dbPath, id2, "name"), "D'Arcy O''Neil") == 0, "name %s",
              column_of(dbPath, id2, "name"));
        CHECK(strcmp(column_of(dbPath, id2, "Addr"), "Room 1'2") == 0, "Addr %s",
              column_of(dbPath, id2, "Addr"));
        unsigned char none[16];
        CHECK(photo_of(dbPath, id2, none, sizeof none) == -1, "a photo was stored for a card without one");
    }

    /* four host threads reading at once: the library serves them one at a time */
    {
        pthread_t threads[4];
        for (int i = 0; i < 4; ++i)
            CHECK(pthread_create(&threads[i], NULL, read_three, NULL) == 0, "pthread_create");
        for (int i = 0; i < 4; ++i)
            pthread_join(threads[i], NULL);
        CHECK(threadFailures == 0, "%d reads from threads failed", threadFailures);
        CHECK(count_rows(dbPath, "") == 2, "%d rows after the threads", count_rows(dbPath, ""));
    }

    /* FShowCard never ends or blocks the host, whatever the display: each case in a process of its own */
    CHECK(copy_library(), "cannot copy the library into %s", libDir);
    {
        char runtime[1200];
        snprintf(runtime, sizeof runtime, "XDG_RUNTIME_DIR=%s", work);
        struct
        {
            const char *what;
            const char *id;
            const char *settings[6];
            const char *expected; /* the start of the result */
        } cases[] = {
            {"an X display without a server",
             id,
             {"DISPLAY=:9999", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", NULL},
             "无法显示身份证：无法连接 X 显示 :9999"},
            {"an unknown platform",
             id,
             {"QT_QPA_PLATFORM=nosuchplatform", NULL},
             "无法显示身份证：不支持的显示平台 nosuchplatform"},
            {"a Wayland display without a compositor",
             id,
             {"WAYLAND_DISPLAY=tessavo-no-compositor", "DISPLAY", "QT_QPA_PLATFORM", runtime, NULL},
             "无法显示身份证："},
            {"the Wayland platform without a compositor",
             id,
             {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=tessavo-no-compositor", runtime, NULL},
             "无法显示身份证："},
            {"the offscreen platform",
             id,
             {"QT_QPA_PLATFORM=offscreen", "TESSAVO_SHOWCARD_SNAPSHOT", NULL},
             "无法显示身份证：显示平台 offscreen 不显示窗口"},
            {"the minimal platform",
             id,
             {"QT_QPA_PLATFORM=minimal", "TESSAVO_SHOWCARD_SNAPSHOT", NULL},
             "无法显示身份证：显示平台 minimal 不显示窗口"},
            {"no display at all",
             id,
             {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", NULL},
             "无法显示身份证：没有可用的显示"},
            {"an unknown ID without a display",
             "110101199001011235",
             {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", NULL},
             "Notfound"},
        };
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            char *args[] = {"tst_tessavo_host", "showcard", libPath, dbPath, (char *)cases[i].id, NULL};
            static char out[4096], err[65536];
            int status = run_child(args, cases[i].settings, out, sizeof out, err, sizeof err);
            CHECK(ended_normally(status), "%s: the host was ended (%s); stderr: %s", cases[i].what,
                  how_it_ended(status), err);
            CHECK(starts_with(out, cases[i].expected), "%s: FShowCard %s", cases[i].what, out);
        }
    }

    /* a child process of the host (fork without exec) has no GUI thread of the library: a reason, no wait */
    {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(20);
            const char *r = pFShowCard(id, connection);
            _exit(r && strcmp(r, "无法显示身份证：界面线程没有启动") == 0 ? 0 : 1);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        CHECK(ended_normally(status), "FShowCard in a forked child: %s", how_it_ended(status));
    }

    /* on a real X display: one GUI thread of the library's own serves calls from any host thread, and
     * Qt's messages go to the library's log, not to the host's stderr */
    if (getenv("DISPLAY") && *getenv("DISPLAY")) {
        char pictures[1100];
        snprintf(pictures, sizeof pictures, "%s", outDir && *outDir ? outDir : work);
        mkdir(pictures, 0755);
        char *args[] = {"tst_tessavo_host", "threads", libPath, dbPath, (char *)id, pictures, NULL};
        /* without XDG_RUNTIME_DIR Qt warns about it, a message of the library's work */
        const char *settings[] = {"QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR", NULL};
        static char out[4096], err[65536];
        int status = run_child(args, settings, out, sizeof out, err, sizeof err);
        CHECK(ended_normally(status), "main -> thread -> thread -> main: %s; so far:\n%s",
              how_it_ended(status), out);
        CHECK(strcmp(out,
                     "picture (null) 509x325\nmain (null)\nthread (null)\nthread (null)\nmain (null)\n") == 0,
              "main -> thread -> thread -> main:\n%s", out);
        CHECK(strstr(err, "XDG_RUNTIME_DIR") == NULL, "Qt's messages on the host's stderr: %s", err);
        static unsigned char log[65536];
        long n = read_file(path_in(libDir, "Tessavo.log"), log, sizeof log - 1);
        log[n > 0 ? n : 0] = 0;
        CHECK(n > 0 && strstr((const char *)log, "warning: QStandardPaths: XDG_RUNTIME_DIR not set"),
              "the library's log: %s", n > 0 ? (const char *)log : "(none)");
        /* a dialog shown on a display the library alone uses, then the library unloaded and the host
         * ended: in processes of their own, again and again, for what goes wrong there goes wrong now
         * and then */
        for (int i = 0; i < 10; ++i) {
            char shot[1200], snapshot[1300];
            snprintf(shot, sizeof shot, "%s/unload.png", work);
            snprintf(snapshot, sizeof snapshot, "TESSAVO_SHOWCARD_SNAPSHOT=%s", shot);
            unlink(shot);
            char *unloadArgs[] = {"tst_tessavo_host", "showcard", libPath, dbPath, (char *)id, NULL};
            const char *unloadSettings[] = {"QT_QPA_PLATFORM=xcb", snapshot, NULL};
            status = run_child(unloadArgs, unloadSettings, out, sizeof out, err, sizeof err);
            CHECK(ended_normally(status), "dialog, then unloaded, run %d: %s; stderr: %s", i,
                  how_it_ended(status), err);
            uint32_t w = 0, h = 0;
            CHECK(strcmp(out, "(null)") == 0 && png_size(shot, &w, &h) && w == 509 && h == 325,
                  "dialog, then unloaded, run %d: FShowCard %s, picture %ux%u", i, out, w, h);
        }
    } else {
        CHECK(0, "no X display: run through with_xvfb.sh");
    }

    /* not found: an unknown ID and a text that merely ends with a stored one */
    {
        const char *r = pFShowCard("110101199001011235", connection);
        CHECK(r && strcmp(r, "Notfound") == 0, "FShowCard %s", r ? r : "(null)");
        char longer[64];
        snprintf(longer, sizeof longer, "9%s", id);
        r = pFShowCard(longer, connection);
        CHECK(r && strcmp(r, "Notfound") == 0, "FShowCard suffix %s", r ? r : "(null)");
    }

    /* a missing database is reported and not created; a database without Card_Info is reported */
    {
        char missing[1100], noTable[1100];
        snprintf(missing, sizeof missing, "%s/missing.db", work);
        snprintf(noTable, sizeof noTable, "%s/notable.db", work);
        char conn[8400];
        snprintf(conn, sizeof conn, "Driver=QSQLITE;Database=%s", missing);
        TCardReadResult r = read_card(conn);
        CHECK(r.Msg && starts_with(r.Msg, "数据库不存在："), "Msg %s", r.Msg ? r.Msg : "(null)");
        CHECK(r.Name && strcmp(r.Name, "D'Arcy O''Neil") == 0, "fields not handed back");
        CHECK(!file_exists(missing), "the library created %s", missing);
        const char *shown = pFShowCard(id, conn);
        CHECK(shown && starts_with(shown, "数据库不存在："), "FShowCard %s", shown ? shown : "(null)");

        CHECK(make_host_db(noTable, 0), "cannot make %s", noTable);
        snprintf(conn, sizeof conn, "Driver=QSQLITE;Database=%s", noTable);
        r = read_card(conn);
        CHECK(r.Msg && strcmp(r.Msg, "数据库中没有表 Card_Info") == 0, "Msg %s", r.Msg ? r.Msg : "(null)");

        r = read_card("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=host.mdb");
        CHECK(r.Msg && starts_with(r.Msg, "数据库连接串不正确："), "Msg %s", r.Msg ? r.Msg : "(null)");
        r = read_card(NULL);
        CHECK(r.Msg && starts_with(r.Msg, "数据库连接串不正确："), "Msg %s", r.Msg ? r.Msg : "(null)");
    }

    /* the card taken off the reader: the reader's code; the fields of the last read stay as they were */
    {
        char dir[4200];
        snprintf(dir, sizeof dir, "%s/sridreadcard", state);
        CHECK(put_card("王五", "上海市", "310101199912310022", 0), "third card");
        TCardReadResult r = read_card(connection);
        CHECK(!r.Msg, "Msg %s", r.Msg);
        const char *name = r.Name;
        unlink(path_in(dir, "card.txt"));
        pFTessavo(&r, NULL, connection);
        CHECK(r.Msg && strcmp(r.Msg, "-4 请检查证件是否旋转在设备上") == 0, "Msg %s",
              r.Msg ? r.Msg : "(null)");
        CHECK(r.Name == name && strcmp(r.Name, "王五") == 0, "fields changed after a failed read");
        CHECK(r.IDCardNo && strcmp(r.IDCardNo, "310101199912310022") == 0, "IDCardNo after a failed read");
        CHECK(count_rows(dbPath, "") == 3, "rows changed by a failed read");
    }
    detach_reader();
    {
        TCardReadResult r = read_card(connection);
        CHECK(r.Msg && strcmp(r.Msg, "-1 没有找到阅读器") == 0, "Msg %s", r.Msg ? r.Msg : "(null)");
    }

    dlclose(lib);
    if (failures == 0) {
        char cmd[4300];
        snprintf(cmd, sizeof cmd, "rm -rf '%s'", work);
        if (system(cmd) != 0)
            fprintf(stderr, "could not remove %s\n", work);
        printf("tessavo_host: all checks passed\n");
        return 0;
    }
    fprintf(stderr, "tessavo_host: %d checks failed (files kept in %s)\n", failures, work);
    return 1;
}
