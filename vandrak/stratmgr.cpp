// The strat manager.
#include "stratmgr.h"

CStratMgr::CStratMgr() : mWorld{}, mMessagePool(nullptr), mPool(nullptr), mPairs(nullptr) {}
CStratMgr::~CStratMgr() {}
