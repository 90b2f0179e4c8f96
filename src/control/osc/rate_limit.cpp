#include "control/osc/rate_limit.h"

#include "core/log.h"

#include <algorithm>

namespace korvo {

TokenBucket::TokenBucket(double capacity, double perSecond)
    : capacity_(capacity)
    , perSecond_(perSecond)
    , tokens_(capacity)
{
}

void TokenBucket::refill(double now)
{
    if (started_ && now > last_)
        tokens_ = std::min(capacity_, tokens_ + (now - last_) * perSecond_);
    if (!started_ || now > last_)
        last_ = now;
    started_ = true;
}

bool TokenBucket::take(double now)
{
    refill(now);
    if (tokens_ < 1.0)
        return false;
    tokens_ -= 1.0;
    return true;
}

double TokenBucket::secondsUntilNext(double now)
{
    refill(now);
    return tokens_ >= 1.0 ? 0.0 : (1.0 - tokens_) / perSecond_;
}

LimitedLog::LimitedLog(std::string_view tag, double burst, double perSecond)
    : tag_(tag)
    , budget_(burst, perSecond)
{
}

void LimitedLog::write(double now, std::string_view line)
{
    if (!budget_.take(now)) {
        ++leftOut_;
        return;
    }
    if (leftOut_ > 0) {
        log(tag_, "{} similar lines left out", leftOut_);
        leftOut_ = 0;
    }
    log(tag_, line);
}

} // namespace korvo
