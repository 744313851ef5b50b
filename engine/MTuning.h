#pragma once

namespace orvel
{
class MTuning;
} // namespace orvel
