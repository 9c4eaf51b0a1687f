/*
 * Connects each value manager to a virtual slot and an editor factory, then offers derived panels
 * the steps for building their properties. A derived class registers its functions under its class
 * name and runs them through RunInitializers; the makers create a property in its manager, set its
 * value and hang it under a group. From then on, an edit in the browser changes the manager's
 * value, and the manager's signal calls the slot of the derived class.
 */
#include "PropertiesControl.h"

#include <QGridLayout>
#include <QScrollArea>

PropertiesControl::PropertiesControl() : QWidget(nullptr), browser(nullptr), scrollArea(nullptr)
{
    // By member-function pointer, so each change reaches the most derived slot.
    connect(&intManager, &QtIntPropertyManager::valueChanged, this, &PropertiesControl::intValueChanged);
    connect(&enumManager, &QtEnumPropertyManager::valueChanged, this, &PropertiesControl::enumValueChanged);
    connect(&boolManager, &QtBoolPropertyManager::valueChanged, this, &PropertiesControl::boolValueChanged);
    connect(&doubleManager, &QtDoublePropertyManager::valueChanged, this, &PropertiesControl::doubleValueChanged);
    connect(&stringManager, &QtStringPropertyManager::valueChanged, this, &PropertiesControl::stringValueChanged);

    // The group manager gets no factory, because a group has no value to edit.
    browser = new QtButtonPropertyBrowser(nullptr);
    browser->setFactoryForManager(&boolManager, &checkBoxFactory);
    browser->setFactoryForManager(&intManager, &scrollBarFactory);
    browser->setFactoryForManager(&enumManager, &enumEditorFactory);
    browser->setFactoryForManager(&doubleManager, &doubleSpinBoxFactory);
    browser->setFactoryForManager(&stringManager, &lineEditFactory);

    scrollArea = new QScrollArea(nullptr);
    scrollArea->setWidgetResizable(true);
    scrollArea->setMinimumWidth(1);
    // The scroll area takes ownership of the browser, and the layout below makes the scroll area a
    // child of this panel.
    scrollArea->setWidget(browser);
    scrollArea->setLineWidth(0);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(scrollArea);

    // A virtual call in a constructor stays in the class under construction, so this runs the
    // empty version below. Each derived constructor has to call its own InitProperties.
    InitProperties();
}

// Members are destroyed before the QWidget base deletes its children, so leaving the scroll area
// to the base would be too late.
PropertiesControl::~PropertiesControl()
{
    // The browser and its editors go while the managers and factories they
    // follow still exist.
    delete scrollArea;
}

QSize PropertiesControl::sizeHint() const
{
    return QSize(275, 1);
}

void PropertiesControl::InitProperties() {}

// The list is shared by all classes of one panel. Without the name test, a derived class's run
// would create its base's properties a second time and overwrite their fields.
void PropertiesControl::RunInitializers(const QString& className)
{
    // By index: a function may register more.
    for (size_t i = 0; i < propertyInitializers.size(); ++i)
        if (propertyInitializers[i].className == className)
            propertyInitializers[i].init();
}

void PropertiesControl::AddGroup(QtProperty*& field, const QString& text)
{
    field = groupManager.addProperty(text);
}

void PropertiesControl::AddInt(QtProperty*& field, QtProperty* group, const QString& text, int minimum, int maximum,
                               int initial)
{
    field = intManager.addProperty(text);
    // The range goes in before the value, since the manager clamps a value to the range in force.
    intManager.setRange(field, minimum, maximum);
    intManager.setValue(field, initial);
    group->addSubProperty(field);
}

void PropertiesControl::AddBool(QtProperty*& field, QtProperty* group, const QString& text, bool initial)
{
    field = boolManager.addProperty(text);
    boolManager.setValue(field, initial);
    group->addSubProperty(field);
}

// The value comes last: setting the names resets the index to 0, and an index outside the names is
// ignored.
void PropertiesControl::AddEnum(QtProperty*& field, QtProperty* group, const QString& text, const QStringList& names,
                                int initial)
{
    field = enumManager.addProperty(text);
    enumManager.setEnumNames(field, names);
    group->addSubProperty(field);
    enumManager.setValue(field, initial);
}

// Expansion belongs to the browser's item, not to the property. Call this once the group has its
// sub-properties, as an empty group has nothing to open.
void PropertiesControl::ShowExpanded(QtProperty* group)
{
    browser->setExpanded(browser->addProperty(group), true);
}

// Empty bodies let a panel override just the kinds of value it handles.
void PropertiesControl::intValueChanged(QtProperty*, int) {}
void PropertiesControl::enumValueChanged(QtProperty*, int) {}
void PropertiesControl::boolValueChanged(QtProperty*, bool) {}
void PropertiesControl::doubleValueChanged(QtProperty*, double) {}
void PropertiesControl::stringValueChanged(QtProperty*, const QString&) {}
