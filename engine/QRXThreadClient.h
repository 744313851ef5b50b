#pragma once

namespace orvel
{

/** An instrument as the engine worker thread sees it. */
class QRXThreadClient
{
public:
    virtual ~QRXThreadClient() = default;

    /** Worker thread: one stream refill pass over the client's voices. */
    virtual void service() = 0;
};

} // namespace orvel
