object SecondTestForm: TSecondTestForm
  Caption = 'Second'
  Position = poMainFormCenter
end
