#!/usr/bin/env bash
# Runs the lfc command-line tool as an operator would and checks its output and exit codes.
set -uo pipefail
lfc=$1
tmp=$(mktemp -d /tmp/lfc-tool-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
passes=0

check() { # check NAME EXPECTED ACTUAL
    if [[ "$2" != "$3" ]]; then
        echo "FAIL $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    else
        echo "ok   $1"
        passes=$((passes + 1))
    fi
}
status() { "$@" >/dev/null 2>&1; echo $?; }

# info: version, code page and the application directory (LFC_APP_DIR overrides it).
out=$(LFC_APP_DIR="$tmp/app" LFC_ANSI_CODEPAGE=936 "$lfc" info)
check "info code page" "ANSI code page: 936 (GBK)" "$(grep '^ANSI code page' <<<"$out")"
check "info app dir" "application directory: $tmp/app" "$(grep '^application directory' <<<"$out")"
check "info default code page" "ANSI code page: 65001 (UTF-8)" \
    "$(env -u LFC_ANSI_CODEPAGE "$lfc" info | grep '^ANSI code page')"

# base64: round trip of binary data through files and pipes; 57 bytes make one full line.
head -c 1000 /dev/urandom >"$tmp/bin"
"$lfc" base64 encode "$tmp/bin" >"$tmp/b64"
"$lfc" base64 decode "$tmp/b64" >"$tmp/back"
check "base64 round trip" "" "$(cmp "$tmp/bin" "$tmp/back" 2>&1)"
check "base64 stdin" "YWJj" "$(printf abc | "$lfc" base64 encode | tr -d '\r\n')"
check "base64 line" "78" "$(head -c 57 /dev/zero | "$lfc" base64 encode | wc -c | tr -d ' ')"

# text convert: GBK <-> UTF-8, files and pipes; invalid bytes do not stop it.
printf '\xd6\xd0\xce\xc4' >"$tmp/gbk"
"$lfc" text convert --from 936 --to 65001 "$tmp/gbk" "$tmp/utf8"
check "convert to utf-8" "中文" "$(cat "$tmp/utf8")"
check "convert back" "d6d0cec4" "$("$lfc" text convert --from 65001 --to 936 <"$tmp/utf8" | od -An -tx1 | tr -d ' \n')"
check "convert invalid" "0" "$(printf '\xff\xfe' | status "$lfc" text convert --from 936 --to 65001)"

# output files are replaced whole: the mode stays, a pipe is written in place, a failure leaves nothing
printf 'longer old content' >"$tmp/out"
chmod 604 "$tmp/out"
"$lfc" text convert --from 936 --to 65001 "$tmp/gbk" "$tmp/out"
check "output replaced" "中文" "$(cat "$tmp/out")"
check "output mode kept" "604" "$(stat -c %a "$tmp/out")"
mkfifo "$tmp/fifo"
cat "$tmp/fifo" >"$tmp/from-fifo" &
"$lfc" text convert --from 936 --to 65001 "$tmp/gbk" "$tmp/fifo"
wait
check "output into a pipe" "中文" "$(cat "$tmp/from-fifo")"
check "output pipe stays" "fifo" "$(stat -c %F "$tmp/fifo" | sed 's/.* //')"
check "output into a missing directory" "lfc text: cannot write $tmp/none/out: No such file or directory" \
    "$("$lfc" text convert --from 936 --to 65001 "$tmp/gbk" "$tmp/none/out" 2>&1)"
check "output leaves no temporary file" "" "$(ls -A "$tmp" | grep '^\.')"

# date parse
check "date parse" "2026-12-04 00:00:00" "$("$lfc" date parse 20261204 | sed -n 's/^text: //p')"
check "date parse invalid" "1" "$(status "$lfc" date parse 'no date')"

# log tail: the last lines of today's log under the application directory
mkdir -p "$tmp/la/Log"
printf 'a\r\nb\r\nc\r\n' >"$tmp/la/Log/QPFC$(date +%Y%m%d).log"
check "log tail" "b c" "$(LFC_APP_DIR="$tmp/la" "$lfc" log tail 2 | tr '\n' ' ' | sed 's/ $//')"
check "log tail none" "1" "$(LFC_APP_DIR="$tmp/none" status "$lfc" log tail)"
check "log tail usage" "2" "$(status "$lfc" log tail -1)"

# text lines: encoding detection and the lines
printf '\xef\xbb\xbfone\r\ntwo\n' >"$tmp/bom.txt"
out=$("$lfc" text lines "$tmp/bom.txt")
check "text lines encoding" "1" "$(grep -ci 'utf-8' <<<"$out" | head -1)"
check "text lines content" "two" "$(tail -1 <<<"$out" | sed 's/.*\(two\)$/\1/')"
check "text lines missing" "1" "$(LFC_APP_DIR="$tmp/app" status "$lfc" text lines "$tmp/none.txt")"

# ini: list, get (case-insensitive names), set, delete; a missing key exits 1
printf '[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n' >"$tmp/a.ini"
check "ini sections" "A B" "$("$lfc" ini list "$tmp/a.ini" | tr '\n' ' ' | sed 's/ $//')"
check "ini get" "1" "$("$lfc" ini get "$tmp/a.ini" a X)"
check "ini get missing" "1" "$(status "$lfc" ini get "$tmp/a.ini" A q)"
"$lfc" ini set "$tmp/a.ini" C k "v w"
check "ini set" "v w" "$("$lfc" ini get "$tmp/a.ini" C k)"
"$lfc" ini delete "$tmp/a.ini" A x
"$lfc" ini delete "$tmp/a.ini" B
check "ini delete" "A:y=2 C:k=v w" "$(for s in $("$lfc" ini list "$tmp/a.ini"); do "$lfc" ini list "$tmp/a.ini" "$s" | sed "s/^/$s:/"; done | tr '\n' ' ' | sed 's/ $//')"
check "ini usage" "2" "$(status "$lfc" ini get "$tmp/a.ini")"

# variant: text form -> byte form (hex) -> decoded items; a count beyond the data reads what is there,
# an unknown tag stops the read (exit 1)
check "variant encode" "03 00 05 00 00 00" "$("$lfc" variant encode 'INTEGER=5;' | tr -d '\n')"
check "variant round trip" "INTEGER=5 STRING=ab" \
    "$("$lfc" variant encode 'INTEGER=5;STRING=ab;' | "$lfc" variant decode --hex | cut -f3 | tr '\n' ' ' | sed 's/ $//')"
check "variant long count" "STRING=A" "$(printf '08 00 ff ff ff 7f 41 00' | "$lfc" variant decode --hex | cut -f3)"
check "variant unknown tag" "1" "$(printf '63 00 05' | status "$lfc" variant decode --hex)"

# md5: upper-case hex of a file or of standard input
check "md5 stdin" "900150983CD24FB0D6963F7D28E17F72" "$(printf abc | "$lfc" md5)"
check "md5 file" "$(md5sum "$tmp/bin" | cut -d' ' -f1 | tr a-f A-F)" "$("$lfc" md5 "$tmp/bin")"
check "md5 missing" "1" "$(status "$lfc" md5 "$tmp/none")"

# protected parameter files and XML configuration files
printf '[S]\r\nk=v\r\n' >"$tmp/plain.ini"
"$lfc" protected encrypt "$tmp/plain.ini" "$tmp/protected.dat"
check "protected is enciphered" "0" "$(grep -c 'k=v' "$tmp/protected.dat")"
check "protected decrypt" "[S] k=v" "$("$lfc" protected decrypt "$tmp/protected.dat" | tr -d '\r' | tr '\n' ' ' | sed 's/ $//')"
# A damaged file or another key exits 1 with the reason and prints nothing.
printf '[A]\r\nuser=admin\r\n[B]\r\npassword=secret\r\n[C]\r\nhost=images\r\n' >"$tmp/three.ini"
"$lfc" protected encrypt "$tmp/three.ini" "$tmp/three.dat"
cipher=$(tr -d '\r\n' <"$tmp/three.dat")
printf '%s\r\n' "${cipher:0:${#cipher}-17}" >"$tmp/short.dat"
flip=$(( ${#cipher} / 2 ))
other='$'; [[ ${cipher:flip:1} == '$' ]] && other='e'
printf '%s\r\n' "${cipher:0:flip}$other${cipher:flip+1}" >"$tmp/flipped.dat"
for damaged in short flipped; do
    check "protected decrypt $damaged" "1" "$(status "$lfc" protected decrypt "$tmp/$damaged.dat")"
    check "protected decrypt $damaged prints nothing" "" "$("$lfc" protected decrypt "$tmp/$damaged.dat" 2>/dev/null)"
done
check "protected decrypt short says why" "1" \
    "$("$lfc" protected decrypt "$tmp/short.dat" 2>&1 | grep -c 'damaged: its length is not a whole number')"
check "protected decrypt wrong key" "1" "$(LFC_PROTECTED_CONFIG_KEY=other status "$lfc" protected decrypt "$tmp/three.dat")"
check "protected decrypt wrong key says why" "1" \
    "$(LFC_PROTECTED_CONFIG_KEY=other "$lfc" protected decrypt "$tmp/three.dat" 2>&1 | grep -c 'another key')"
check "protected decrypt intact" "$(cat "$tmp/three.ini")" "$("$lfc" protected decrypt "$tmp/three.dat")"
"$lfc" xml set "$tmp/c.xml" Sec Key 'a<b'
check "xml round trip" "a<b" "$("$lfc" xml get "$tmp/c.xml" Sec Key)"
check "xml escaped" "1" "$(grep -c '&lt;' "$tmp/c.xml")"
check "xml missing key" "1" "$(status "$lfc" xml get "$tmp/c.xml" Sec Nope)"

# ipc: a live receiver prints what senders send, one line each; without one, send exits 1
ipcname="lfc-tool-test-$$"
check "ipc no receiver" "1" "$(status "$lfc" ipc send "$ipcname" int 5)"
mkfifo "$tmp/ipc"
LFC_APP_DIR="$tmp/app" "$lfc" ipc listen "$ipcname" >"$tmp/ipc" &
listener=$!
exec 3<"$tmp/ipc"
read -r -t 60 line <&3
check "ipc listening" "listening on $ipcname" "${line% (window*}"
"$lfc" ipc send "$ipcname" int -42
"$lfc" ipc send "$ipcname" string 'two
lines'
"$lfc" ipc send "$ipcname" command 7 int:3 abc
read -r -t 60 line <&3
check "ipc integer" "-42" "${line##* }"
read -r -t 60 line <&3
check "ipc string" 'two\nlines' "${line#string * }"
read -r -t 60 line <&3
check "ipc command" "7 INTEGER=3;STRING=abc;" "$(cut -d' ' -f3- <<<"$line")"
check "ipc bad kind" "2" "$(status "$lfc" ipc send "$ipcname" float 1)"
kill -TERM "$listener"
wait "$listener"
check "ipc listener stops" "0" "$?"
exec 3<&-

# db query through the SQLite ODBC driver: statements, parameters, the table and CSV.
dsn="Driver={SQLite3};Database=$tmp/db.sqlite"
if out=$("$lfc" db query --odbc "$dsn" "create table t (id integer, name varchar(20), b blob)" 2>&1); then
    check "db statement" "statement executed" "$out"
    "$lfc" db query --odbc "$dsn" "insert into t values (:id, :name, x'00ff')" --param id:int=1 --param 'name=a, "b"' >/dev/null
    "$lfc" db query --odbc "$dsn" "insert into t (id, name) values (:id, :name)" --param id:int=22 --param name=中文 >/dev/null
    check "db table" "id | name   | b|-----------------------|1  | a, \"b\" | <2 bytes>|22 | 中文     | NULL|(2 rows)|" \
        "$("$lfc" db query --odbc "$dsn" "select id, name, b from t order by id" | tr '\n' '|')"
    check "db csv" 'id,name,b|1,"a, ""b""",00ff|22,中文,|' \
        "$("$lfc" db query --odbc "$dsn" "select id, name, b from t order by id" --csv | tr -d '\r' | tr '\n' '|')"
    check "db parameter" "name|----|中文|(1 row)|" \
        "$("$lfc" db query --odbc "$dsn" "select name from t where id = :ID" --param ID:int=22 | tr '\n' '|')"
    check "db statement error" "1" "$(status "$lfc" db query --odbc "$dsn" "select * from missing")"
    check "db bad parameter type" "2" "$(status "$lfc" db query --odbc "$dsn" "select 1" --param x:blob=1)"
    check "db password hidden" "0" \
        "$("$lfc" db query --odbc "Driver={No Such};Pwd=hush-77" "select 1" 2>&1 | grep -c hush-77)"
elif [[ ${LFC_REQUIRE_SERVERS:-} == 1 ]]; then
    check "db query (SQLite ODBC driver)" "" "$out"
else
    echo "skip db query: the SQLite ODBC driver is not usable: $out"
fi

# db query through a connection description: the same statements on every back end the run has
# (SQLite through ODBC, the embedded SQLite, PostgreSQL through ODBC, MariaDB).
db_description_cases() { # LABEL DESCRIPTION
    local label=$1 desc=$2 out
    if ! out=$("$lfc" db query "$desc" "create table tq (id integer, name varchar(20), b $3)" 2>&1); then
        check "db $label create" "" "$out"
        return
    fi
    check "db $label statement" "statement executed" "$out"
    "$lfc" db query "$desc" "insert into tq (id, name, b) values (:id, :name, :b)" --param id:int=1 \
        --param 'name=a, "b"' --param b=xy >/dev/null
    "$lfc" db query "$desc" "insert into tq (id, name) values (:id, :name)" --param id:int=22 --param name=中文 >/dev/null
    check "db $label csv" 'id,name|1,"a, ""b"""|22,中文|' \
        "$("$lfc" db query "$desc" "select id, name from tq order by id" --csv | tr -d '\r' | tr '\n' '|')"
    check "db $label parameter" "name|----|中文|(1 row)|" \
        "$("$lfc" db query "$desc" "select name from tq where id = :ID" --param ID:int=22 | tr '\n' '|')"
    check "db $label statement error" "1" "$(status "$lfc" db query "$desc" "select * from missing_tq")"
    "$lfc" db query "$desc" "drop table tq" >/dev/null
}
if "$lfc" db query --odbc "$dsn" "select 1" >/dev/null 2>&1; then
    db_description_cases "SQLite ODBC" "Provider=ODBC;Driver=SQLite3;Initial Catalog=$tmp/facade.sqlite" varchar
fi
db_description_cases "embedded" "Provider=sqlite;Data Source=$tmp/embedded.sqlite" blob
if [[ -n ${LFC_TEST_PG_PORT:-} ]]; then
    db_description_cases "PostgreSQL" "Provider=ODBC;Driver=PostgreSQL Unicode;Data Source=$LFC_TEST_PG_HOST;\
Port=$LFC_TEST_PG_PORT;Initial Catalog=$LFC_TEST_PG_DATABASE;User ID=$LFC_TEST_PG_USER;Password=$LFC_TEST_PG_PASSWORD" varchar
fi
if [[ -n ${LFC_TEST_MY_PORT:-} ]]; then
    db_description_cases "MariaDB" "Provider=MySQL;Data Source=${LFC_TEST_MY_HOST:-127.0.0.1};\
Port=$LFC_TEST_MY_PORT;Initial Catalog=$LFC_TEST_MY_DATABASE;User ID=$LFC_TEST_MY_USER;Password=$LFC_TEST_MY_PASSWORD" "varchar(20)"
fi
check "db description password hidden" "0" \
    "$("$lfc" db query "Provider=MySQL;Data Source=127.0.0.1;Port=1;User ID=u;Password=hush-78" "select 1" 2>&1 |
        grep -c hush-78)"
check "db description without back end" "1" "$(status "$lfc" db query "Provider=ORACLE" "select 1")"
check "db description usage" "2" "$(status "$lfc" db query "Provider=ORACLE")"

# db packet decode: a parameter packet given as hex digits, a result packet as bytes
printf '02000000 01000000 41 c8000000 02000000 3432  01000000 6e 84000000 01000000 01000000 6b cd000000 02000000 00ff' >"$tmp/param.hex"
out=$("$lfc" db packet decode --hex "$tmp/param.hex")
check "packet decode kind" "parameter packet, 47 bytes" "$(head -1 <<<"$out")"
check "packet decode text" 'A: text "42"' "$(sed -n 2p <<<"$out")"
check "packet decode nested" "  k: binary <2 bytes> 00 ff" "$(sed -n 4p <<<"$out")"
printf '\1\0\0\0\1\0\0\0\310\0\0\0\4\0\0\0\0\0\0\0\2\0\0\0ID\2\0\0\0ab' >"$tmp/result.bin"
out=$("$lfc" db packet decode "$tmp/result.bin")
check "packet decode result" "result packet, 32 bytes|1 columns, 1 rows|ID (200, 4, 0)|ab" "$(tr '\n' '|' <<<"$out" | sed 's/|$//')"
check "packet decode junk" "1" "$(printf 'xyz' >"$tmp/junk"; status "$lfc" db packet decode "$tmp/junk")"

# db filter over a text table
printf 'NAME|AGE\n200|3\n10|4\nSmith|10\njones|9\nBrown|9\n' >"$tmp/table.txt"
out=$("$lfc" db filter "$tmp/table.txt" "AGE = 9 OR NAME LIKE 'S%'" "AGE, NAME DESC")
check "db filter rows" "jones | 9|Brown | 9|Smith | 10" "$(tail -n +3 <<<"$out" | tr '\n' '|' | sed 's/|$//')"
check "db filter bad filter" "1" "$(status "$lfc" db filter "$tmp/table.txt" "AGE = (9")"

# usage errors exit 2 with a message
check "no command" "2" "$(status "$lfc")"
check "unknown command" "2" "$(status "$lfc" frobnicate)"
check "bad base64 verb" "2" "$(status "$lfc" base64 twist)"
check "bad code page" "2" "$(status "$lfc" text convert --from 99999 --to 65001)"
check "missing --to" "2" "$(status "$lfc" text convert --from 936)"
check "date without text" "2" "$(status "$lfc" date parse)"
check "missing file" "1" "$(status "$lfc" base64 encode "$tmp/none")"
msg=$("$lfc" text convert 2>&1 >/dev/null)
check "usage message" "1" "$(grep -c 'usage:' <<<"$msg")"

# config show: the root stores' paths and contents under the application directory; it only reads.
mkdir -p "$tmp/sys/Common"
printf '[Server]\r\nPort=104\r\n' >"$tmp/sys/Common/SYSTEM.ini"
out=$(LFC_APP_DIR="$tmp/sys" "$lfc" config show)
check "config show system" "[SYSTEM] root 0: $tmp/sys/Common/SYSTEM.ini|    Port=104" \
    "$(grep -e '^\[SYSTEM\]' -e 'Port=' <<<"$out" | paste -sd'|')"
check "config show missing" "[USER] root 2: $tmp/sys/Config/USER.ini (missing)" \
    "$(LFC_APP_DIR="$tmp/sys" "$lfc" config show user | grep '^\[USER\]')"
check "config show reads only" "Common: SYSTEM.ini" "$(ls "$tmp/sys" | paste -sd' '): $(ls "$tmp/sys/Common" | paste -sd' ')"
check "config show bad root" "2" "$(status "$lfc" config show NOPE)"

# dcmconfig check: the sample's tables; the first problem of a damaged file, exit 1
sample=$(dirname "$0")/../data/DcmConfig.ini
out=$("$lfc" dcmconfig check "$sample")
check "dcmconfig sample" "0" "$?"
check "dcmconfig equipment" "print equipment: DRYVIEW, LASERJET" "$(grep '^print equipment' <<<"$out")"
check "dcmconfig modalities" "modalities: CT, MR, CR, DX, US" "$(grep '^modalities' <<<"$out")"
damaged() { # damaged NAME SED-EXPRESSION EXPECTED-PROBLEM
    sed "$2" "$sample" >"$tmp/dcm.ini"
    local got
    got=$("$lfc" dcmconfig check "$tmp/dcm.ini")
    check "dcmconfig $1 exit" "1" "$?"
    check "dcmconfig $1" "$tmp/dcm.ini: $3" "$got"
}
damaged "duplicate key" 's/^A4=8.27,11.69/A4=8.27,11.69\r\na4=1,1/' \
    "duplicate key 'a4' in [Dicom Print\\Film Size] (the first one is used)"
damaged "missing section" '/^\[Dicom Query\\STUDY\]/d' \
    "missing section [Dicom Query\\STUDY]"
damaged "malformed number" 's/^8INX10IN=8,10/8INX10IN=8,ten/' \
    "[Dicom Print\\Film Size] 8INX10IN: expected width,height: '8,ten'"
damaged "empty value" 's/^STANDARD\\2,2=2,2/STANDARD\\2,2=/' \
    "[Dicom Print\\Display Format] STANDARD\\2,2: not a display format: ''"
damaged "unlisted tag section" 's/^\[Dicom Print\\LASERJET\\Tag\]/[Dicom Print\\LASER\\Tag]/' \
    "missing section [Dicom Print\\LASERJET\\Tag] of the print equipment LASERJET"
check "dcmconfig missing file" "1" "$(status "$lfc" dcmconfig check "$tmp/none.ini")"
check "dcmconfig usage" "2" "$(status "$lfc" dcmconfig check)"

echo "tool: $passes passed, $failures failed"
[[ $failures -eq 0 ]]
