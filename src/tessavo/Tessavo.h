/*
 * Tessavo: reading second-generation resident ID cards for host programs.
 *
 * libTessavo.so reads an ID card through the SR reader library (libSRIDreadcard.so with its photo
 * decoder libWltRS.so, both beside libTessavo.so), hands the card's fields back to the host, keeps the
 * card with its photo in the host's own database (table Card_Info) and shows a stored card in a dialog.
 * Load it with dlopen() or link it; it exports exactly the three functions below, with the plain C calling
 * convention of the platform. No exception and no signal of the library ever reaches the host: every
 * failure comes back as a text (see "Results and messages").
 *
 * Start-up
 *   When the library is loaded it reads Tessavo.ini beside libTessavo.so (section [ServerSet], key
 *   ServerAddress; letter case of names does not matter) and points the SR reader library at that
 *   server, port 6000. Without the file or the key the built-in address 127.0.0.1 is used.
 *
 * Text encoding
 *   Every text, in either direction, is UTF-8 and ended by a NUL.
 *
 * Who owns the texts
 *   Every pointer the library hands out points to a copy of its own, with its own NUL. The host never
 *   frees or changes them, and copies what it wants to keep:
 *   - the texts of a TCardReadResult stay valid until the next call of FTessavo;
 *   - the text GetChipID returns stays valid until the next call of GetChipID;
 *   - the text FShowCard returns stays valid until the next call of FShowCard.
 *   A text the library does not replace in a call (the card fields after a failed read, Msg after a
 *   successful one) stays valid as before.
 *
 * Threads
 *   Calls may come from any thread of the host; the library serialises them (one runs at a time, the
 *   others wait). FShowCard shows a window: see its notes.
 *
 * The library's log
 *   Qt's messages that come from the library's own work (warnings of the database drivers, of the
 *   display) are written to Tessavo.log beside libTessavo.so, never to the host's stderr; the host's
 *   own Qt messages go where they went before. The file starts over once it passes 1 MiB (the previous
 *   one is kept as Tessavo.log.1); when the folder cannot be written, the messages are dropped.
 *
 * The connection string
 *   Names the host's database as "Key=Value" pairs separated by ";" (a ";" at the end is allowed). Keys
 *   are matched without regard to letter case and surrounding blanks are dropped. A value that holds a
 *   ";" is written in double quotes, a quote inside doubled: Password="a;b""c".
 *     Driver    the Qt SQL driver, in any letter case: QSQLITE (the default when the key is missing)
 *               or QPSQL (PostgreSQL; needs the package libqt6sql6-psql), or any other installed Qt
 *               SQL driver
 *     Database  SQLite: the path of the database file (relative paths start from the host's current
 *               folder); PostgreSQL: the database name. Required.
 *     Host, Port, User, Password
 *               the server and the login, for drivers that use them
 *     Options   connect options handed to the driver as they stand (Qt's setConnectOptions())
 *   Examples:
 *     Driver=QSQLITE;Database=/var/lib/host/host.db
 *     Driver=QPSQL;Host=db.example.com;Port=5432;Database=host;User=clerk;Password=secret
 *   The library creates neither the database nor the table: a missing SQLite file stays missing and
 *   the call reports it. The table it works with, created by the host:
 *     Card_Info(ID text, name text, sex text, people text, Bday text, Addr text, Dep text, Vid text,
 *               photo blob)            -- PostgreSQL: photo bytea
 *   ID is the ID number, people the nation, Bday the birth date, Addr the address, Dep the issuing
 *   authority, Vid the validity period and photo the card's photo as the bytes of a BMP file (NULL when
 *   the reader gave no photo that could be decoded).
 *
 * Results and messages
 *   Texts of the reader: the result code in decimal followed at once by its text, for example
 *   "-1 没有找到阅读器":
 *     -1 没有找到阅读器            -2 不允许阅读器匹配多部手机      -3 网络异常，请检查当前网络状态
 *     -4 请检查证件是否旋转在设备上  -5 服务器处理异常              -6 阅读器异常错误
 *     -7 出现错误需要重试          -8 打开身份证错误              -9 无法连接服务器
 *     -10 服务器连接超时           -11 服务器连接失败             -12 服务器处理繁忙
 *     any other code: the code followed by " 未知状态"
 *   Texts of the database and the library (the part after "：" is the detail, such as the driver's own
 *   error text or the path):
 *     数据库连接串不正确：...    the connection string is empty or cannot be read (unknown key, no
 *                               Database, unbalanced quotes)
 *     数据库驱动不可用：...      the Driver named is not installed
 *     数据库不存在：...          the SQLite file named by Database does not exist
 *     打开数据库失败：...        the database could not be opened (server down, login refused, ...)
 *     数据库中没有表 Card_Info   the database has no table Card_Info
 *     保存身份证信息失败：...    storing the card failed; nothing was changed in Card_Info
 *     查询身份证信息失败：...    looking the card up failed
 *     无法显示身份证：...        FShowCard could not show its window (see FShowCard)
 *     内部错误：...              an unexpected failure inside the library
 */
#ifndef TESSAVO_H
#define TESSAVO_H

#ifdef __cplusplus
extern "C" {
#endif

/* The host's record that FTessavo fills: ten pointers to texts of the library (see "Who owns the
 * texts"), in this order. */
typedef struct TCardReadResult
{
    const char *Name;      /* name */
    const char *Sex;       /* sex */
    const char *Nation;    /* nation (ethnic group) */
    const char *Born;      /* birth date */
    const char *Address;   /* address */
    const char *IDCardNo;  /* ID number */
    const char *GrantDept; /* issuing authority */
    const char *UserLife;  /* validity period */
    const char *IDCardNo2; /* the ID number again (the same text as IDCardNo) */
    const char *Msg;       /* the failure text; set only when something failed */
} TCardReadResult;

/* The reader's device id, or the reader's result text when the reader answers with a code (for
 * example "-1 没有找到阅读器"). Never NULL. */
const char *GetChipID(void);

/* Reads the card lying on the reader and stores it in the database named by connection.
 *
 * Set result->Msg to NULL before the call: afterwards a non-NULL Msg means something failed.
 * The reader leaves the card's photo as "zp.wlt" in the host's current folder; the library takes that
 * file away at once (a "zp.wlt" already lying there is removed before the read), decodes it in a
 * private temporary folder and leaves no photo file behind.
 * - The reader answers with a code: Msg is its text; no other field changes and nothing is stored.
 * - The card was read: Name to IDCardNo2 point to the card's texts. The card is then stored in
 *   Card_Info in one transaction:
 *     a row with the same ID, name, Addr and Vid already exists: nothing changes (photo included);
 *     otherwise every row with this ID is deleted and one row with the card and its photo is inserted.
 *   Readers storing the same card at once (in this or other processes) never leave two rows: on SQLite
 *   the transaction takes the database's write lock at its start (another one waits for it up to 5 s);
 *   on PostgreSQL it first takes a transaction-level advisory lock on the ID (pg_advisory_xact_lock
 *   with the class 0x5453564F). On other drivers it is one transaction of the driver's default kind.
 *   When storing fails, Msg says why (one of the database texts above) and Card_Info is unchanged;
 *   the card's fields are handed back all the same.
 * reserved is not used. A NULL result does nothing. */
void FTessavo(TCardReadResult *result, void *reserved, const char *connection);

/* Shows the stored card whose ID is exactly idCardNo in a modal dialog (Chinese, 509 x 325 pixels)
 * and returns when the user has closed it.
 * Returns NULL after the card was shown; "Notfound" when no row of Card_Info has this ID (an empty
 * or NULL idCardNo finds nothing); otherwise a database text or "无法显示身份证：..." saying why
 * nothing was shown. The card is looked up first: "Notfound" needs no display.
 * In a host without a Qt application the dialog runs on a GUI thread of the library's own, started
 * when the library is loaded, whatever thread of the host calls (the calling thread waits for the
 * dialog). It needs a display the library can open: the platform of QT_QPA_PLATFORM ("xcb" with
 * DISPLAY, "wayland" with WAYLAND_DISPLAY), or without it an X display (DISPLAY) or a Wayland
 * compositor (WAYLAND_DISPLAY). The library checks that the display opens before Qt is asked, so a
 * missing display, an unknown platform or one whose plugin is not installed is a reason
 * ("无法显示身份证：无法连接 X 显示 :9", "...不支持的显示平台 ...", ...), never the end of the host.
 * The platforms "offscreen" and "minimal" show no window, so the dialog could never be closed: they
 * are refused ("无法显示身份证：显示平台 offscreen 不显示窗口，对话框无法关闭").
 * The host must not have used Qt before it loads the library (Qt takes the first thread that uses it
 * for the program's main thread, whose event loop the display's events wake). A child process the
 * host made with fork() (without exec) has no such thread: "无法显示身份证：界面线程没有启动".
 * In a host with its own QApplication, call it from the host's GUI thread; a host whose Qt application
 * has no widgets (a QCoreApplication), or whose platform shows no window, cannot show the dialog. */
const char *FShowCard(const char *idCardNo, const char *connection);

#ifdef __cplusplus
}
#endif

#endif /* TESSAVO_H */
