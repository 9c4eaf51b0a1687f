#pragma once
// An item passed between pipeline stages. Items live in fixed pools; the
// framework never deletes one, it only hands it back with Release. Whoever
// takes an item out of a queue releases it exactly once.
class NodeData
{
public:
    virtual void Release() = 0;

protected:
    // Not virtual: items are destroyed only by their pool, through their own type.
    ~NodeData() = default;
};
