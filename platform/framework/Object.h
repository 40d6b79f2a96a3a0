#pragma once
// The root of the framework's classes.

class TObject
{
public:
    virtual ~TObject() = default;
};
