#include "framework/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (FOwner)
        std::erase(FOwner->FComponents, this);
}

TComponent* TComponent::FindComponent(const std::string& ComponentName) const
{
    const auto found = std::find_if(FComponents.begin(), FComponents.end(),
                                    [&](const TComponent* c) { return c->Name() == ComponentName; });
    return found == FComponents.end() ? nullptr : *found;
}

void TComponent::DestroyComponents()
{
    // Each freed component takes itself off the list.
    while (!FComponents.empty())
        delete FComponents.back();
}
