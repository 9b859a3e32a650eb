#!/usr/bin/env bash
# Publishes a sample file update on a running application server, so a person can watch Lumbrel update
# the desktop folder: `QUORLAN_SAMPLE_UPDATE=1 make run` calls it with the server folder (build/run/server).
# It does what an operator does (README, "Publishing an update"): files under the data root, rows in the
# update tables of the server database.
set -euo pipefail
SERVER="${1:?usage: publish-sample-update.sh <server folder>}"
DATA="$SERVER/data"
DB="$SERVER/db/UpgradeInfo.db"
mkdir -p "$DATA/Update/Sample"
printf '这是示例更新安装的文件。\n' > "$DATA/Update/Sample/UpdateSample.txt"
printf '[Sample]\nInstalledBy=Lumbrel\n' > "$DATA/Update/Sample/Sample.ini"
for _ in $(seq 50); do [ -f "$DB" ] && break; sleep 0.2; done
# FileMd5 left empty: the server fills in the digest of the file it holds.
sqlite3 "$DB" <<'SQL'
DELETE FROM FileUpdateFile WHERE UpdateId = 1000;
DELETE FROM FileUpdate WHERE UpdateId = 1000;
INSERT INTO FileUpdate (UpdateId, FileExplain, Forcibly, CompressedFile, FileDownloadMode, Enabled)
  VALUES (1000, '示例更新：安装两个示例文件。', 0, 0, '', 1);
INSERT INTO FileUpdateFile (UpdateId, FileName, SaveDir, FileMd5, FileDir)
  VALUES (1000, 'UpdateSample.txt', '', '', 'X:\Update\Sample\'),
         (1000, 'Sample.ini', 'Sample\', '', 'X:\Update\Sample\');
SQL
echo "sample update published: Lumbrel offers it a second after Quorlan starts"
