// CAFilter: a compositing filter that decides how a layer's pixels meet
// what lies beneath them. The compositor knows one type, "multiply"
// (kCAFilterMultiply); a layer whose filter has any other type composites
// normally.
//
// The class is registered under the name "CAFilter", with "filterWithType:"
// as a class method in its table, so code may reach it by name only:
//     objc_send<id>(NSClassFromString(NSSTR("CAFilter")), "filterWithType:"_sel, NSSTR("multiply"))
// A host can offer a process without the class (QuartzCoreHost_np.h).
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSString.h>

inline constexpr char kCAFilterMultiply[] = "multiply";

class CAFilter : public NSObject {
    OBJC_INTERFACE(CAFilter)
public:
    // Autoreleased; nil for a nil type. Also the class method
    // "filterWithType:".
    static CAFilter* filterWithType(const NSString* type);

    NSString* type() const { return type_; }
    bool isMultiply() const;

private:
    ~CAFilter();
    NSString* type_ = nullptr;
};
