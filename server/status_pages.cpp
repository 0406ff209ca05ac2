// The every-200-turns link check and status pages. The pages under
// "/tmp/www" are written here once the page writer stands; until then the
// link counts as up and nothing is written.
#include "server/ferrowd.h"

bool ferrowd::isLinkUp() { return true; }

int ferrowd::webUpdate() { return 0; }
