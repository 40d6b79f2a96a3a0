#pragma once
// A component: something with an owner. An owner frees every component it owns when it is freed
// itself, last created first.

#include "framework/Object.h"

#include <string>
#include <vector>

class TComponent : public TObject
{
public:
    explicit TComponent(TComponent* AOwner);
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(static_cast<std::size_t>(Index)); }
    // The owned component with this name, or null.
    TComponent* FindComponent(const std::string& ComponentName) const;

protected:
    // Frees the owned components now, last created first. Controls call it before they give up
    // their window, so that owned child windows go first.
    void DestroyComponents();

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
    std::string FName;
};
