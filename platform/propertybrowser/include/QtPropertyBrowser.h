#pragma once

// The property-browser kit: properties and their managers, editor factories
// and the two browsers.
#include "QtAbstractEditorFactory.h"
#include "QtAbstractPropertyBrowser.h"
#include "QtButtonPropertyBrowser.h"
#include "QtEditorFactories.h"
#include "QtGroupBoxPropertyBrowser.h"
#include "QtProperty.h"
#include "QtPropertyManagers.h"
