{ formconv: converts form files with Free Pascal's own Classes unit, so that the C++ reader and
  writer can be checked against an independent implementation of the format.
    formconv tobinary IN OUT   text -> binary (ObjectTextToBinary)
    formconv totext IN OUT     binary -> text (ObjectBinaryToText)
    formconv writeform OUT     a sample form written by FPC's own TWriter (binary)
  Exit code 1 and the exception's message on stderr when the conversion fails. }
program formconv;

{$mode objfpc}{$H+}

uses
  Classes, SysUtils;

type
  TColorKind = (ckRed, ckGreen, ckBlue);
  TColorKinds = set of TColorKind;

  TPasItem = class(TCollectionItem)
  private
    FCaption: string;
    FValue: Integer;
  published
    property Caption: string read FCaption write FCaption;
    property Value: Integer read FValue write FValue;
  end;

  TPasWidget = class(TComponent)
  private
    FCount: Integer;
    FBig: Int64;
    FEnabled: Boolean;
    FColor: TColorKind;
    FColors: TColorKinds;
    FRatio: Double;
    FCaption: UnicodeString;
    FLines: TStrings;
    FItems: TCollection;
    FBuddy: TPasWidget;
    FOnClick: TNotifyEvent;
    procedure SetLines(AValue: TStrings);
    procedure SetItems(AValue: TCollection);
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
  published
    property Count: Integer read FCount write FCount;
    property Big: Int64 read FBig write FBig;
    property Enabled: Boolean read FEnabled write FEnabled default True;
    property Color: TColorKind read FColor write FColor default ckRed;
    property Colors: TColorKinds read FColors write FColors default [];
    property Ratio: Double read FRatio write FRatio;
    property Caption: UnicodeString read FCaption write FCaption;
    property Lines: TStrings read FLines write SetLines;
    property Items: TCollection read FItems write SetItems;
    property Buddy: TPasWidget read FBuddy write FBuddy;
    property OnClick: TNotifyEvent read FOnClick write FOnClick;
  end;

  // Writes its owned components as children, as the framework's forms and data modules do.
  TPasForm = class(TComponent)
  protected
    procedure GetChildren(Proc: TGetChildProc; Root: TComponent); override;
  published
    procedure WidgetClick(Sender: TObject);
  end;

constructor TPasWidget.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FEnabled := True;
  FLines := TStringList.Create;
  FItems := TCollection.Create(TPasItem);
end;

destructor TPasWidget.Destroy;
begin
  FLines.Free;
  FItems.Free;
  inherited Destroy;
end;

procedure TPasWidget.SetLines(AValue: TStrings);
begin
  FLines.Assign(AValue);
end;

procedure TPasWidget.SetItems(AValue: TCollection);
begin
  FItems.Assign(AValue);
end;

procedure TPasForm.GetChildren(Proc: TGetChildProc; Root: TComponent);
var
  I: Integer;
begin
  for I := 0 to ComponentCount - 1 do
    Proc(Components[I]);
end;

procedure TPasForm.WidgetClick(Sender: TObject);
begin
end;

procedure WriteSampleForm(const AFileName: string);
var
  Form: TPasForm;
  W1, W2: TPasWidget;
  Item: TPasItem;
  Output: TFileStream;
begin
  Form := TPasForm.Create(nil);
  try
    Form.Name := 'PasForm1';
    W1 := TPasWidget.Create(Form);
    W1.Name := 'W1';
    W1.Count := 7;
    W1.Big := -5000000000;
    W1.Enabled := False;
    W1.Color := ckBlue;
    W1.Colors := [ckRed, ckBlue];
    W1.Ratio := 0.1;
    W1.Caption := UTF8Decode('Gr'#$C3#$BC#$C3#$9F'e '#$F0#$9F#$98#$80);
    W1.Lines.Add('one');
    W1.Lines.Add('it''s');
    Item := TPasItem(W1.Items.Add);
    Item.Caption := 'first';
    Item.Value := 300;
    W1.Items.Add;
    W2 := TPasWidget.Create(Form);
    W2.Name := 'W2';
    W2.Caption := 'plain';
    W2.Buddy := W1;
    W2.OnClick := @Form.WidgetClick;
    Output := TFileStream.Create(AFileName, fmCreate);
    try
      Output.WriteComponent(Form);
    finally
      Output.Free;
    end;
  finally
    Form.Free;
  end;
end;

var
  Input, Output: TStream;
begin
  if (ParamCount = 2) and (ParamStr(1) = 'writeform') then
  begin
    WriteSampleForm(ParamStr(2));
    Halt(0);
  end;
  if ParamCount <> 3 then
  begin
    WriteLn(StdErr, 'usage: formconv tobinary|totext IN OUT | writeform OUT');
    Halt(2);
  end;
  try
    Input := TFileStream.Create(ParamStr(2), fmOpenRead);
    try
      Output := TMemoryStream.Create;
      try
        if ParamStr(1) = 'tobinary' then
          ObjectTextToBinary(Input, Output)
        else if ParamStr(1) = 'totext' then
          ObjectBinaryToText(Input, Output)
        else
          raise Exception.Create('unknown mode ' + ParamStr(1));
        TMemoryStream(Output).SaveToFile(ParamStr(3));
      finally
        Output.Free;
      end;
    finally
      Input.Free;
    end;
  except
    on E: Exception do
    begin
      WriteLn(StdErr, E.ClassName, ': ', E.Message);
      Halt(1);
    end;
  end;
end.
