#include "screen_web.h"

namespace plat::screen {

Web::Web() = default;
Web::~Web() = default;

}  // namespace plat::screen
