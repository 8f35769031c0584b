/*
 * Gives the abstract grabber its empty constructor and virtual destructor.
 */
#include "CursorShapeGrabber.h"

CursorShapeGrabber::CursorShapeGrabber()
{
}

CursorShapeGrabber::~CursorShapeGrabber()
{
}
