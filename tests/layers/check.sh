#!/usr/bin/env bash
# The build's layers hold: a layer's sources see the headers of the layers below it and nothing above.
#   check.sh CXX BUILD_DIR
# For each (layer, header) pair below, a one-line source is compiled against that layer's view of the
# tree; "ok" pairs must compile, "no" pairs must fail for the one reason that the header is missing.
set -euo pipefail
cxx=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cases=(
    "ok platform platform/File.h"
    "no platform lfc/core/AnsiString.h"
    "ok core lfc/core/LLogger.h"
    "ok core platform/Charset.h"
    "no core lfc/streams/LStream.h"
    "no core lfc/config/LMessage.h"
    "no core lfc/system/SystemUtil.h"
    "ok streams lfc/streams/LMemoryStream.h"
    "no streams lfc/variant/LVariant.h"
    "no streams lfc/net/LSocketHandle.h"
    "no threads lfc/config/LMessage.h"
    "ok threads lfc/variant/LVariant.h"
    "no variant lfc/threads/LThread.h"
    "no imaging lfc/streams/LStream.h"
    "ok crypto lfc/imaging/LGeometry2D.h"
    "no variant lfc/config/LConfig.h"
    "ok config lfc/variant/LVariant.h"
    "no config lfc/net/LSocketHandle.h"
    "no net lfc/fap/LFAPClient.h"
    "no net lfc/config/LIniFileConfig.h"
    "ok fap lfc/net/LSocketHandle.h"
    "ok fap lfc/variant/LVariant.h"
    "ok sysconfig lfc/net/LSocketHandle.h"
    "ok sysconfig lfc/config/LIniFileConfig.h"
    "no sysconfig lfc/fap/LFAPClient.h"
    "no config lfc/sysconfig/LSysConfig.h"
    "no net lfc/sysconfig/LBaseConfig.h"
    "no fap lfc/sysconfig/LSysConfig.h"
    "ok ipc lfc/streams/LSharedMemoryStream.h"
    "ok ipc lfc/variant/LVariant.h"
    "ok ipc platform/MessageLayer.h"
    "no ipc lfc/threads/LThread.h"
    "no ipc lfc/net/LSocketHandle.h"
    "no threads lfc/ipc/LMessages.h"
    "no fap lfc/ipc/LProcCommun.h"
    "ok db lfc/variant/LVariant.h"
    "ok db db/odbc/ODBCRecords.h"
    "ok db db/ado/ADORecords.h"
    "no db lfc/config/LConfig.h"
    "no db lfc/net/LSocketHandle.h"
    "no fap lfc/db/LQuery.h"
    "no variant lfc/db/odbc/LODBCQuery.h"
    "ok db db/mysql/MyRecords.h"
    "ok db lfc/db/mysql/LMyQuery.h"
    "no variant lfc/db/mysql/LMyQuery.h"
    "no variant lfc/db/ado/LMsADOQuery.h"
    "ok db db/ADOLinks.h"
    "no variant lfc/db/LADOQuery.h"
    "ok pool lfc/fap/LFAPServer.h"
    "ok pool lfc/ipc/LMessages.h"
    "no fap lfc/pool/LNetTCPServerProc.h"
    "no net lfc/pool/LNetTCPServerProc.h"
    "ok services lfc/ipc/LMessages.h"
    "ok services lfc/net/LSocketHandle.h"
    "ok services platform/ServiceHost.h"
    "no net lfc/services/LNTService.h"
    "no fap lfc/services/LNTService.h"
)
failed=0
for entry in "${cases[@]}"; do
    read -r expect layer header <<<"$entry"
    view="$build/layers/$layer"
    if [[ ! -d $view ]]; then
        echo "FAIL: no include view for layer $layer in $build/layers"
        failed=1
        continue
    fi
    printf '#include "%s"\n' "$header" >"$work/probe.cpp"
    if "$cxx" -std=c++17 -fsyntax-only -DTIXML_USE_STL -I"$view/public" -I"$view/internal" \
        "$work/probe.cpp" >"$work/out.txt" 2>&1; then
        result=ok
    else
        result=no
        if ! grep -q "No such file or directory" "$work/out.txt"; then
            result="error"
        fi
    fi
    if [[ $result != "$expect" ]]; then
        echo "FAIL: layer $layer including $header: expected $expect, got $result"
        sed 's/^/    /' "$work/out.txt" | head -5
        failed=1
    fi
done
if [[ $failed -ne 0 ]]; then
    exit 1
fi
echo "layers: ${#cases[@]} include probes as expected"
