#pragma once

/// The one road from a facade to its implementation object.
class InternalServices
{
public:
    /// Null for a null facade. Where the facade shares its implementation, so does the result.
    template <class Facade>
    static auto GetImpObj(Facade* facade) -> decltype(facade->mpImp)
    {
        return facade ? facade->mpImp : nullptr;
    }
};
