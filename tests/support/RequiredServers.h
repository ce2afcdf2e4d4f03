// Whether the servers the tests use (database servers, nginx) must be there: true when
// LFC_REQUIRE_SERVERS=1 (CI), so a missing one fails a test instead of skipping it.
#pragma once

namespace lfc::test {

bool ServersRequired();

} // namespace lfc::test
